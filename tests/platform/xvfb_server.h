// An Xvfb server of a test's own: a display number from the process id past
// any in use, the server started quiet and bound to the test's life, and a
// connection to it. The destructor closes the connection and stops the
// server.
#pragma once

#include <X11/Xlib.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfbtest {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() {
        if (x_ != nullptr) XCloseDisplay(x_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    static const char* find() {
        for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
            if (access(path, X_OK) == 0) return path;
        return nullptr;
    }

    // Starts the server with one screen ("WxHxD") on the first free display
    // from `first` + pid % 400 and connects; false with the reason when it
    // could not.
    bool start(const char* program, int first, const char* screen, std::string* why) {
        int number = first + getpid() % 400;
        while (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) ++number;
        display_ = ":" + std::to_string(number);
        server_ = fork();
        if (server_ == 0) {
            // The server ends with the test, even one that crashes, and
            // holds none of its output streams.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            execl(program, "Xvfb", display_.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (server_ < 0) return fail(why, "fork failed");
        // Generous: a loaded machine may take seconds to start the server.
        for (int i = 0; i < 600 && x_ == nullptr; ++i) {
            x_ = XOpenDisplay(display_.c_str());
            if (x_ == nullptr) usleep(50000);
        }
        // The server answering must be ours, not one that took the number first.
        if (waitpid(server_, nullptr, WNOHANG) != 0) return fail(why, "Xvfb could not use " + display_);
        if (x_ == nullptr) return fail(why, "Xvfb did not start on " + display_);
        return true;
    }

    Display* connection() const { return x_; }
    const std::string& display() const { return display_; }

private:
    static bool fail(std::string* why, const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    }

    std::string display_;
    pid_t server_ = -1;
    Display* x_ = nullptr;
};

}  // namespace xvfbtest
