// zelk-bot: the command-line front of the bot library. Logs one account in through zelk-login,
// runs the game handshake, stays connected for a while and prints every step and message.
// Single-threaded.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bot/Bot.h"

namespace {

using zelk::bot::Bot;
using zelk::bot::BotConfig;
using zelk::bot::BotMessage;
using zelk::bot::BotStatus;

// Exit codes.
constexpr int kExitOk = 0;      // handshake done, stayed the whole time
constexpr int kExitFailed = 1;  // login refused, network error, time-out, protocol error
constexpr int kExitUsage = 2;   // bad command line
constexpr int kExitClosed = 3;  // handshake done, then the game server closed the connection

constexpr const char* kPasswordVariable = "ZELK_BOT_PASSWORD";

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: zelk-bot --login HOST:PORT --account NAME [--password PASSWORD]\n"
                 "                [--headers PATH] [--stay SECONDS] [--timeout SECONDS]\n"
                 "\n"
                 "  --login     zelk-login's client port, e.g. 127.0.0.1:9114\n"
                 "  --account   account name\n"
                 "  --password  its password (default: the %s environment variable)\n"
                 "  --headers   message codes file (default: runtime/Data/GameHeaders.ini)\n"
                 "  --stay      seconds to stay connected after the handshake (default 5)\n"
                 "  --timeout   seconds each step may take (default 10)\n"
                 "\n"
                 "exit codes: 0 stayed the whole time, 3 the game server closed the connection,\n"
                 "            1 a step failed, 2 bad command line\n",
                 kPasswordVariable);
}

bool ParseNumber(const char* text, long min, long max, long& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out >= min && out <= max;
}

// "host:port" into its parts.
bool ParseEndpoint(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    long number = 0;
    if (colon == std::string::npos || colon == 0 || !ParseNumber(text.c_str() + colon + 1, 1, 65535, number)) {
        return false;
    }
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(number);
    return true;
}

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintMessage(const BotMessage& message) {
    Print("received " + (message.name.empty() ? std::string("?") : message.name) + " (" +
          std::to_string(message.bytes.size()) + " bytes): " + message.description);
}

int Failed(const Bot& bot, const char* step, BotStatus status) {
    std::fprintf(stderr, "zelk-bot: %s %s: %s\n", step, zelk::bot::BotStatusName(status), bot.Error().c_str());
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    BotConfig config;
    bool haveLogin = false;
    bool havePassword = false;
    long staySeconds = 5;
    long timeoutSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return kExitOk;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zelk-bot: %s needs a value\n", option.c_str());
            Usage(stderr);
            return kExitUsage;
        }
        const char* value = argv[++i];
        bool good = true;
        if (option == "--login") {
            good = haveLogin = ParseEndpoint(value, config.loginHost, config.loginPort);
        } else if (option == "--account") {
            config.account = value;
        } else if (option == "--password") {
            config.password = value;
            havePassword = true;
        } else if (option == "--headers") {
            config.headersPath = value;
        } else if (option == "--stay") {
            good = ParseNumber(value, 0, 86400, staySeconds);
        } else if (option == "--timeout") {
            good = ParseNumber(value, 1, 3600, timeoutSeconds);
        } else {
            std::fprintf(stderr, "zelk-bot: unknown option %s\n", option.c_str());
            Usage(stderr);
            return kExitUsage;
        }
        if (!good) {
            std::fprintf(stderr, "zelk-bot: bad value for %s: %s\n", option.c_str(), value);
            return kExitUsage;
        }
    }
    if (!havePassword) {
        const char* fromEnvironment = std::getenv(kPasswordVariable);
        if (fromEnvironment != nullptr) {
            config.password = fromEnvironment;
            havePassword = true;
        }
    }
    if (!haveLogin || config.account.empty() || !havePassword) {
        std::fprintf(stderr, "zelk-bot: --login, --account and a password are required\n");
        Usage(stderr);
        return kExitUsage;
    }
    config.stepTimeout = std::chrono::seconds(timeoutSeconds);

    Bot bot(config);
    bot.OnStep(Print);
    bot.OnMessage(PrintMessage);

    Print("logging in as " + config.account + " at " + config.loginHost + ":" + std::to_string(config.loginPort));
    BotStatus status = bot.Login();
    if (status != BotStatus::Ok) return Failed(bot, "login", status);
    status = bot.Connect();
    if (status != BotStatus::Ok) return Failed(bot, "connect", status);
    status = bot.Handshake();
    if (status != BotStatus::Ok) return Failed(bot, "handshake", status);

    Print("handshake done; staying " + std::to_string(staySeconds) + " s");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(staySeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        status = bot.Poll(left);
        bot.ClearMessages();  // printed as they came; a long stay keeps no history
        if (status == BotStatus::Closed) return kExitClosed;
        if (status != BotStatus::Ok) return Failed(bot, "receive", status);
    }
    bot.Close();
    return kExitOk;
}
