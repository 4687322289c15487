// A stand-in for a TLS-intercepting proxy, for tests: it answers an HTTP CONNECT with
// "200 Connection established" and then answers TLS itself with the certificate it was given,
// as a middlebox that decrypts traffic would.
//
//   interceptproxy CERT.pem KEY.pem
//
// Listens on a free port of 127.0.0.1, prints "listening on PORT", then one line for each
// thing it sees: "connect HOST:PORT", "handshake ok" or "handshake failed", and, after a
// handshake the client accepted, "request bytes N". Serves one connection at a time until it
// is terminated (or ten minutes have passed); a silent client is dropped after a few seconds.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kSilentSeconds = 5;
// Ends by itself should the test that started it never stop it.
constexpr unsigned kLifetimeSeconds = 600;
constexpr std::size_t kMaxHeader = 8192;
const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The proxy request up to its blank line; empty when the client sent none.
std::string readRequest(int client)
{
    std::string request;
    char c;
    while (request.size() < kMaxHeader && recv(client, &c, 1, 0) == 1) {
        request += c;
        if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0)
            return request;
    }
    return std::string();
}

void serve(int client, SSL_CTX *context)
{
    const std::string request = readRequest(client);
    if (request.rfind("CONNECT ", 0) != 0)
        return;
    const std::size_t end = request.find(' ', 8);
    say("connect " + request.substr(8, end - 8));
    if (send(client, kEstablished, sizeof kEstablished - 1, MSG_NOSIGNAL) < 0)
        return;

    SSL *tls = SSL_new(context);
    SSL_set_fd(tls, client);
    if (SSL_accept(tls) != 1) {
        say("handshake failed");
    } else {
        say("handshake ok");
        char buffer[4096];
        const int n = SSL_read(tls, buffer, sizeof buffer);
        say("request bytes " + std::to_string(n > 0 ? n : 0));
        SSL_shutdown(tls);
    }
    SSL_free(tls);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CERT.pem KEY.pem\n", argv[0]);
        return 2;
    }
    // A client that hangs up on the certificate must not end the stand-in when it writes.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1
        || SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 8) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("interceptproxy: listen");
        return 1;
    }
    say("listening on " + std::to_string(ntohs(address.sin_port)));
    alarm(kLifetimeSeconds);

    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const timeval silent {kSilentSeconds, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &silent, sizeof silent);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &silent, sizeof silent);
        serve(client, context);
        close(client);
    }
}
