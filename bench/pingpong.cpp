// pingpong: the loopback baseline of the relay benchmark: "echo" answers each request on one
// TCP connection of 127.0.0.1, "ping" measures the round trips and reports half of them (the
// one-way time) as p50, p99 and max, with the sizes of a relayed game message. Single-threaded;
// every wait is bounded (--timeout).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelk::platform::Socket;

constexpr size_t kMaxMessage = 65536;
constexpr long kMaxRounds = 10000000;

// --wait fast: the pinger blocks in recv and the echo side polls without pause (the limit).
// --wait sleep: both sides poll and sleep 1 ms while nothing is there, as zelk-bot and the game
// server's throttled main loop do.
struct Options {
    std::string role;
    uint16_t port = 0;
    size_t request = 30;
    size_t reply = 35;
    long rounds = 20000;
    long warmup = 500;
    bool sleep = false;
    double timeoutSeconds = 60;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: pingpong echo|ping --port PORT [--request BYTES] [--reply BYTES] [--rounds N]\n"
                 "                [--warmup N] [--wait fast|sleep] [--timeout SECONDS]\n");
}

bool Number(const char* text, long min, long max, long& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out >= min && out <= max;
}

bool Parse(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.role = argv[1];
    if (options.role != "echo" && options.role != "ping") return false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        long number = 0;
        if (key == "--port" && Number(value, 1, 65535, number)) {
            options.port = static_cast<uint16_t>(number);
        } else if (key == "--request" && Number(value, 1, kMaxMessage, number)) {
            options.request = static_cast<size_t>(number);
        } else if (key == "--reply" && Number(value, 1, kMaxMessage, number)) {
            options.reply = static_cast<size_t>(number);
        } else if (key == "--rounds" && Number(value, 1, kMaxRounds, number)) {
            options.rounds = number;
        } else if (key == "--warmup" && Number(value, 0, kMaxRounds, number)) {
            options.warmup = number;
        } else if (key == "--wait" && (std::strcmp(value, "fast") == 0 || std::strcmp(value, "sleep") == 0)) {
            options.sleep = std::strcmp(value, "sleep") == 0;
        } else if (key == "--timeout" && Number(value, 1, 3600, number)) {
            options.timeoutSeconds = static_cast<double>(number);
        } else {
            return false;
        }
    }
    return options.port != 0 && (argc % 2) == 0;
}

// Reads exactly size bytes before the deadline. On a blocking socket recv waits in the kernel;
// on a non-blocking one the loop polls, sleeping 1 ms between empty polls when asked to.
bool ReadExactly(Socket& socket, uint8_t* buffer, size_t size, bool sleep, Clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        const long n = socket.Receive(buffer + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;  // closed
        if (!zelk::platform::IsWouldBlock(zelk::platform::LastSocketError())) return false;
        if (Clock::now() >= deadline) return false;
        if (sleep) zelk::platform::SleepMs(1);
    }
    return true;
}

bool WriteAll(Socket& socket, const uint8_t* data, size_t size, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < size) {
        const long n = socket.Send(data + sent, size - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !zelk::platform::IsWouldBlock(zelk::platform::LastSocketError())) return false;
        if (Clock::now() >= deadline) return false;
    }
    return true;
}

Clock::time_point DeadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int Echo(const Options& options) {
    const zelk::platform::Ipv4Address loopback = {127, 0, 0, 1};
    Socket listener = Socket::CreateTcp();
    if (!listener.Valid() || !listener.SetReuseAddress() || !listener.Bind(loopback, options.port) ||
        !listener.Listen(1) || !listener.SetNonBlocking()) {
        std::fprintf(stderr, "pingpong echo: cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     std::strerror(zelk::platform::LastSocketError()));
        return 1;
    }
    std::printf("pingpong echo: listening on 127.0.0.1:%u\n", options.port);
    std::fflush(stdout);
    const Clock::time_point deadline = DeadlineAfter(options.timeoutSeconds);
    Socket client;
    while (!client.Valid()) {
        zelk::platform::Ipv4Address peer{};
        client = listener.Accept(peer);
        if (client.Valid()) break;
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "pingpong echo: nobody connected\n");
            return 1;
        }
        zelk::platform::SleepMs(1);
    }
    client.SetNoDelay();
    std::vector<uint8_t> request(options.request);
    const std::vector<uint8_t> reply(options.reply, 0x5A);
    long answered = 0;
    while (ReadExactly(client, request.data(), request.size(), options.sleep, deadline)) {
        if (!WriteAll(client, reply.data(), reply.size(), deadline)) break;
        ++answered;
    }
    std::printf("pingpong echo: answered %ld requests\n", answered);
    return 0;
}

double Rank(const std::vector<double>& sorted, double p) {
    const size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(k, 1, sorted.size()) - 1];
}

int Ping(const Options& options) {
    const zelk::platform::Ipv4Address loopback = {127, 0, 0, 1};
    const Clock::time_point deadline = DeadlineAfter(options.timeoutSeconds);
    Socket socket;
    // The echo side may still be starting: try again for a while.
    for (;;) {
        socket = Socket::CreateTcp();
        if (socket.Valid() && socket.Connect(loopback, options.port)) break;
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "pingpong ping: cannot connect to 127.0.0.1:%u\n", options.port);
            return 1;
        }
        zelk::platform::SleepMs(10);
    }
    socket.SetNoDelay();
    // The fast pinger keeps its socket blocking, so that it waits for the reply in the kernel.
    if (options.sleep && !socket.SetNonBlocking()) {
        std::fprintf(stderr, "pingpong ping: cannot make the socket non-blocking\n");
        return 1;
    }
    const std::vector<uint8_t> request(options.request, 0xA5);
    std::vector<uint8_t> reply(options.reply);
    std::vector<double> oneWayMs;
    oneWayMs.reserve(static_cast<size_t>(options.rounds));
    for (long round = 0; round < options.warmup + options.rounds; ++round) {
        const Clock::time_point sent = Clock::now();
        if (!WriteAll(socket, request.data(), request.size(), deadline) ||
            !ReadExactly(socket, reply.data(), reply.size(), options.sleep, deadline)) {
            std::fprintf(stderr, "pingpong ping: round %ld failed or ran out of time\n", round);
            return 1;
        }
        if (round >= options.warmup) {
            oneWayMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count() / 2.0);
        }
    }
    std::sort(oneWayMs.begin(), oneWayMs.end());
    std::printf("pingpong: %s, %ld round trips of %zu -> %zu bytes, one-way ms p50 %.4f p99 %.4f max %.4f\n",
                options.sleep ? "sleep" : "fast", options.rounds, options.request, options.reply, Rank(oneWayMs, 0.50),
                Rank(oneWayMs, 0.99), oneWayMs.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage();
        return 2;
    }
    return options.role == "echo" ? Echo(options) : Ping(options);
}
