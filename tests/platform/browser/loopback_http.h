// A small HTTP/1.1 server on 127.0.0.1 for tests: it accepts connections on
// a thread of its own, reads one request per connection (headers and a
// Content-Length body), answers what the test's handler returns and closes
// the connection. It keeps every request it read.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

struct Request {
    std::string method;
    // The text between the first and the last space of the request line, so a query string stays
    // in it.
    std::string target;
    // Excludes the request line and the closing blank line; the last header line comes without its
    // CRLF.
    std::string headers;  // the header lines as received
    std::string body;
};

// Answers a raw HTTP response for a request.
using Handler = std::function<std::string(const Request&)>;

// The headers argument is either empty or whole lines that each end in CRLF, because
// Content-Length is appended straight after it.
inline std::string response(int status, const std::string& reason, const std::string& headers = {},
                            const std::string& body = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Server {
public:
    // The zeroed sin_port asks the kernel for a free port, which getsockname reads back. The
    // socket already listens when the constructor returns, so a client may connect at once. The
    // thread starts last because serve() uses listen_ and wake_.
    explicit Server(Handler handler) : handler_(std::move(handler)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The byte makes wake_[0] readable and so ends the poll in serve(). The join comes before the
    // closes, so the thread never works on a closed descriptor.
    ~Server() {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy taken under the lock, since the server thread may append while a test looks
    // at the list.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A port on which nothing listens (bound, then closed).
    static int closedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before accept, so a shutdown wins over a connection that is still waiting.
            if (fds[1].revents) return;
            const int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Connections are handled one after another on this thread, so calls to the handler
            // never overlap.
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        std::string data;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            // A peer that closes before the blank line leaves no recorded request and gets no
            // answer.
            if (n <= 0) return;
            data.append(buffer, std::size_t(n));
            // Searches all data read so far, so a terminator split across two reads is still
            // found.
            headerEnd = data.find("\r\n\r\n");
        }
        Request request;
        const std::string head = data.substr(0, headerEnd);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        request.method = line.substr(0, line.find(' '));
        // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so this takes 4 characters from
        // position 4: "/a?b".
        request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        // With no header lines lineEnd is npos, and npos + 2 would wrap round to 1.
        request.headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);
        std::size_t length = 0;
        for (std::size_t at = 0; at < request.headers.size();) {
            std::size_t end = request.headers.find("\r\n", at);
            if (end == std::string::npos) end = request.headers.size();
            const std::string header = request.headers.substr(at, end - at);
            if (header.size() > 15 && strncasecmp(header.c_str(), "content-length:", 15) == 0)
                length = std::strtoul(header.c_str() + 15, nullptr, 10);
            at = end + 2;
        }
        // The reads above don't stop at the blank line, so part or all of the body may already be
        // here.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, std::size_t(n));
        }
        {
            // Recorded before the answer is sent, so a client holding its response finds its
            // request in requests(). The lock ends before the handler runs, which lets a handler
            // call requests() without deadlock.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::string answer = handler_(request);
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(connection, answer.data() + sent, answer.size() - sent);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
    }

    Handler handler_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace loopback
