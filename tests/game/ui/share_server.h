// The fixture's share service (fixtures/share_server.py) started for one
// test and stopped with it, and what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace share_test {

using fields_t = std::vector<std::pair<std::string, std::string>>;

// One request as the server recorded it, with the fields in the order they were sent.
struct posted_s {
    std::string path;
    std::string content_type;
    fields_t fields;
};

class python_server_c {
public:
    explicit python_server_c(const std::filesystem::path& log) : log_(log) {
        // The system's interpreter when there is one (version shims start slowly).
        const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
        // The quotes keep a log path with spaces together as one argument when the shell splits
        // the command.
        const std::string command = std::string(python) + ULM_GUI_FIXTURES + "/share_server.py '" + log.string() + "'";
        pipe_ = ::popen(command.c_str(), "r");
        char line[32] = {};
        // fgets blocks until the script prints its first line, which carries the port. Text that
        // is no number makes atoi return 0, the same value as for a script that never started.
        if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) port_ = std::atoi(line);
    }
    ~python_server_c() {
        // The script has to be told to stop first, because pclose waits for the process to end and
        // would otherwise hang.
        if (port_ > 0) get("/quit");
        if (pipe_ != nullptr) ::pclose(pipe_);
    }
    int port() const { return port_; }
    std::string address(const std::string& mode) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode;
    }
    // Reads the record anew on each call, so the result covers all requests logged up to that
    // moment.
    std::vector<posted_s> posted() const {
        std::vector<posted_s> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            posted_s post;
            std::size_t at = 0;
            std::vector<std::string> parts;
            for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
                parts.push_back(line.substr(at, tab - at));
            // The rest after the last tab is a part too, so even an empty line gives one part and
            // parts[0] exists.
            parts.push_back(line.substr(at));
            post.path = parts[0];
            post.content_type = parts.size() > 1 ? parts[1] : "";
            // The path and content type take the first two parts; each further one is a field, its
            // name and value separated by \x1f.
            for (std::size_t i = 2; i < parts.size(); ++i) {
                const std::size_t sep = parts[i].find('\x1f');
                post.fields.emplace_back(parts[i].substr(0, sep), parts[i].substr(sep + 1));
            }
            out.push_back(post);
        }
        return out;
    }

private:
    void get(const char* path) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
            [[maybe_unused]] const auto sent = ::write(fd, request.data(), request.size());
            char buffer[256];
            // Reads until the server closes the connection, so /quit has been answered before the
            // socket is closed.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(fd);
    }

    std::filesystem::path log_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

}  // namespace share_test
