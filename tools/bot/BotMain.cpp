// zelk-bot: the command-line front of the bot library. Without a command it logs one account
// in, runs the game handshake and prints every message; "play" enters the world, shows a person
// who is there, where they are and what they say, and carries out simple scripted actions;
// "load" runs several bots in one zone and reports the relay latency. Single-threaded (the
// load run starts one thread per bot).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bot/Bot.h"
#include "bot/GameSession.h"
#include "bot/LoadRun.h"

namespace {

using zelk::bot::Bot;
using zelk::bot::BotConfig;
using zelk::bot::BotMessage;
using zelk::bot::BotStatus;
using zelk::bot::Clock;
using zelk::bot::GameSession;
using zelk::bot::Position;
using Ms = std::chrono::milliseconds;

// Exit codes.
constexpr int kExitOk = 0;       // done as asked
constexpr int kExitFailed = 1;   // login refused, network error, time-out, protocol error
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitClosed = 3;   // the game server closed the connection before the end
constexpr int kExitMissing = 4;  // load: some relayed messages never arrived

// Read by ParseCommandLine only when no --password option was given, so a password on the command
// line always wins over the environment.
constexpr const char* kPasswordVariable = "ZELK_BOT_PASSWORD";
// Upper bound for --stay and --pause, in seconds (86400 s is one day); --timeout has its own,
// lower bound of 3600.
constexpr long kMaxSeconds = 86400;

// Prints the full help to out: stdout for --help, stderr after a command-line error. The one %s in
// the text is filled with the password variable's name.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: zelk-bot [COMMON] [--stay SECONDS]          handshake only, print every message\n"
                 "       zelk-bot play [COMMON] [ACTIONS] [--stay SECONDS] [--messages] [--drop]\n"
                 "       zelk-bot load [COMMON-but-account] (--accounts A,B,... | --account-prefix P --bots N)\n"
                 "                     [--seconds S] [--say-rate R] [--move-rate R] [--grace S] [--server-pid PID]\n"
                 "\n"
                 "common:\n"
                 "  --login HOST:PORT   zelk-login's client port, e.g. 127.0.0.1:9114\n"
                 "  --account NAME      account name\n"
                 "  --password PASS     its password (default: the %s environment variable)\n"
                 "  --headers PATH      message codes file (default: runtime/Data/GameHeaders.ini)\n"
                 "  --timeout SECONDS   deadline of each step, entering the world included (default 10)\n"
                 "play actions, carried out in the order given, each followed by --pause:\n"
                 "  --say TEXT          speak (a leading !, $ or / picks the channel or a command; default !)\n"
                 "  --walk X,Y          walk to the point (CLICK_LOCATION)\n"
                 "  --key DX,DY         walk by keyboard in that direction (KEYBOARD_MOVE from where you are)\n"
                 "  --stop              stop where you are (KEYBOARD_MOVE_CLIENT_STOP)\n"
                 "  --turn HEADING      turn (KEYBOARD_ROTATE)\n"
                 "  --pause SECONDS     watching time after each action (default 1)\n"
                 "  --stay SECONDS      watching time after the actions (default 5), then LOGOUT\n"
                 "  --messages          also print every message received\n"
                 "  --drop              end by dropping the connection instead of LOGOUT\n"
                 "load:\n"
                 "  --accounts A,B,...  the accounts, one bot each (2 to 10; all with --password)\n"
                 "  --account-prefix P --bots N   the accounts P01 .. PNN\n"
                 "  --seconds S         sending time (default 10, at most 600)\n"
                 "  --say-rate R        speech messages per bot per second (default 5)\n"
                 "  --move-rate R       walks per bot per second (default 5)\n"
                 "  --grace S           longest wait for late messages (default 5)\n"
                 "  --server-pid PID    measure the CPU time of that game server's main thread\n"
                 "\n"
                 "exit codes: 0 done, 1 a step failed, 2 bad command line, 3 the game server closed the\n"
                 "            connection, 4 (load) some relayed messages did not arrive\n",
                 kPasswordVariable);
}

// Accepts only a whole decimal integer within [min, max]: from_chars takes no leading blanks or
// '+', and ptr == end rejects trailing text. For example, "9114" passes with min 1 and max 65535,
// while "9114x", "" and "0" do not.
bool ParseNumber(const char* text, long min, long max, long& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out >= min && out <= max;
}

// The whole text must be a number. out == out rejects NaN, which from_chars can parse from "nan",
// and the open bounds of ±1e9 reject infinities and huge values such as "1e10".
bool ParseReal(const std::string& text, double& out) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && out == out && out > -1e9 && out < 1e9;
}

// "a,b" into two numbers.
bool ParsePair(const std::string& text, double& a, double& b) {
    // Splits at the first comma, so "3,4,5" fails: the second part "4,5" is not a whole number for
    // ParseReal.
    const size_t comma = text.find(',');
    return comma != std::string::npos && ParseReal(text.substr(0, comma), a) && ParseReal(text.substr(comma + 1), b);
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

// Splits at every comma and drops empty items, so "a,,b," gives {"a", "b"} and an empty text gives
// no items.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

void Print(const std::string& line) {
    // Flushing after each line keeps the output in order with stderr and prompt when stdout is a
    // pipe.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintMessage(const BotMessage& message) {
    // Messages without a name print as "?".
    Print("received " + (message.name.empty() ? std::string("?") : message.name) + " (" +
          std::to_string(message.bytes.size()) + " bytes): " + message.description);
}

// Reports the failed step on stderr. Only Closed maps to exit code 3; TimedOut and Failed both
// give 1.
int Failed(const std::string& step, BotStatus status, const std::string& error) {
    std::fprintf(stderr, "zelk-bot: %s %s: %s\n", step.c_str(), zelk::bot::BotStatusName(status), error.c_str());
    return status == BotStatus::Closed ? kExitClosed : kExitFailed;
}

// One scripted action of "play".
struct Action {
    // text is used only by Say. a and b hold the point for Walk, the direction for Key, or the
    // heading (in a) for Turn.
    enum class Kind { Say, Walk, Key, Stop, Turn } kind;
    std::string text;
    double a = 0;
    double b = 0;
};

// Filled by ParseCommandLine; each Run function reads only the fields of its command.
struct CommandLine {
    std::string command;  // "", "play" or "load"
    BotConfig config;
    bool haveLogin = false;
    bool havePassword = false;
    long staySeconds = 5;
    long timeoutSeconds = 10;
    // play
    std::vector<Action> actions;
    double pauseSeconds = 1.0;
    bool printMessages = false;
    bool drop = false;
    // load
    std::vector<std::string> accounts;
    std::string accountPrefix;
    long bots = 0;
    double seconds = 10;
    double sayRate = 5;
    double moveRate = 5;
    double graceSeconds = 5;
    long serverPid = 0;
};

// Parses argv into line; returns -1 when the program should go on, else the exit code.
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
    // A command is recognised only as the first argument; anywhere else, "play" or "load" is taken
    // as an unknown option.
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "play") == 0 || std::strcmp(argv[1], "load") == 0)) {
        line.command = argv[1];
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string option = argv[i];
        // --help ends parsing at once with exit code 0, before the required options are checked.
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return kExitOk;
        }
        // --stop, --messages and --drop are the only options that take no value; every other
        // option consumes the next argument.
        if (option == "--stop") {
            line.actions.push_back(Action{Action::Kind::Stop, "", 0, 0});
            continue;
        }
        if (option == "--messages" || option == "--drop") {
            (option == "--messages" ? line.printMessages : line.drop) = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zelk-bot: %s needs a value\n", option.c_str());
            Usage(stderr);
            return kExitUsage;
        }
        const std::string value = argv[++i];
        bool good = true;
        double a = 0;
        double b = 0;
        // haveLogin takes the parse result, so a malformed --login both fails here and leaves the
        // login missing.
        if (option == "--login") {
            good = line.haveLogin = ParseEndpoint(value, line.config.loginHost, line.config.loginPort);
        } else if (option == "--account") {
            line.config.account = value;
        } else if (option == "--password") {
            line.config.password = value;
            line.havePassword = true;
        } else if (option == "--headers") {
            line.config.headersPath = value;
        } else if (option == "--stay") {
            good = ParseNumber(value.c_str(), 0, kMaxSeconds, line.staySeconds);
        } else if (option == "--timeout") {
            good = ParseNumber(value.c_str(), 1, 3600, line.timeoutSeconds);
        } else if (option == "--say") {
            line.actions.push_back(Action{Action::Kind::Say, value, 0, 0});
        } else if (option == "--walk" && (good = ParsePair(value, a, b))) {
            line.actions.push_back(Action{Action::Kind::Walk, "", a, b});
        } else if (option == "--key" && (good = ParsePair(value, a, b))) {
            line.actions.push_back(Action{Action::Kind::Key, "", a, b});
        } else if (option == "--turn" && (good = ParseReal(value, a))) {
            line.actions.push_back(Action{Action::Kind::Turn, "", a, 0});
        } else if (option == "--pause") {
            good = ParseReal(value, line.pauseSeconds) && line.pauseSeconds >= 0 && line.pauseSeconds <= kMaxSeconds;
        } else if (option == "--accounts") {
            line.accounts = SplitList(value);
        } else if (option == "--account-prefix") {
            line.accountPrefix = value;
        } else if (option == "--bots") {
            good = ParseNumber(value.c_str(), 2, static_cast<long>(zelk::bot::LoadOptions::kMaxBots), line.bots);
        } else if (option == "--seconds") {
            // sayRate and moveRate get no range check here; RunLoadCommand passes them to
            // CheckLoadOptions.
            good = ParseReal(value, line.seconds) && line.seconds > 0;
        } else if (option == "--say-rate") {
            good = ParseReal(value, line.sayRate);
        } else if (option == "--move-rate") {
            good = ParseReal(value, line.moveRate);
        } else if (option == "--grace") {
            good = ParseReal(value, line.graceSeconds) && line.graceSeconds >= 0;
        } else if (option == "--server-pid") {
            good = ParseNumber(value.c_str(), 1, 1L << 30, line.serverPid);
        } else if (option != "--walk" && option != "--key" && option != "--turn") {
            std::fprintf(stderr, "zelk-bot: unknown option %s\n", option.c_str());
            Usage(stderr);
            return kExitUsage;
        }
        if (!good) {
            std::fprintf(stderr, "zelk-bot: bad value for %s: %s\n", option.c_str(), value.c_str());
            return kExitUsage;
        }
    }
    // The environment is consulted only after every argument has been seen, so --password may
    // appear anywhere on the line.
    if (!line.havePassword) {
        const char* fromEnvironment = std::getenv(kPasswordVariable);
        if (fromEnvironment != nullptr) {
            line.config.password = fromEnvironment;
            line.havePassword = true;
        }
    }
    // load takes its accounts from --accounts or --account-prefix, so only the other commands need
    // --account.
    const bool needAccount = line.command != "load";
    if (!line.haveLogin || (needAccount && line.config.account.empty()) || !line.havePassword) {
        std::fprintf(stderr, "zelk-bot: --login, %sand a password are required\n", needAccount ? "--account " : "");
        Usage(stderr);
        return kExitUsage;
    }
    // Options that belong to play or load are parsed under any command; only the actions are
    // checked against it.
    if (line.command != "play" && !line.actions.empty()) {
        std::fprintf(stderr, "zelk-bot: actions (--say, --walk, ...) belong to \"zelk-bot play\"\n");
        return kExitUsage;
    }
    // Applied last, so the default of 10 s holds when --timeout is absent.
    line.config.stepTimeout = std::chrono::seconds(line.timeoutSeconds);
    return -1;
}

int RunHandshake(const CommandLine& line) {
    Bot bot(line.config);
    // The bot's step lines and messages are printed as they happen, so this command keeps no list
    // of its own.
    bot.OnStep(Print);
    bot.OnMessage(PrintMessage);

    Print("logging in as " + line.config.account + " at " + line.config.loginHost + ":" +
          std::to_string(line.config.loginPort));
    BotStatus status = bot.Login();
    if (status != BotStatus::Ok) return Failed("login", status, bot.Error());
    status = bot.Connect();
    if (status != BotStatus::Ok) return Failed("connect", status, bot.Error());
    status = bot.Handshake();
    if (status != BotStatus::Ok) return Failed("handshake", status, bot.Error());

    Print("handshake done; staying " + std::to_string(line.staySeconds) + " s");
    const auto deadline = Clock::now() + std::chrono::seconds(line.staySeconds);
    // With --stay 0, left starts at zero and the loop ends before any poll.
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
        if (left.count() <= 0) break;
        status = bot.Poll(left);
        // Cleared after every poll, so messages_ and the bot's wait cursor do not grow over a long
        // stay.
        bot.ClearMessages();  // printed as they came; a long stay keeps no history
        // No stderr line here: the bot's step callback has already printed "closed by the game
        // server".
        if (status == BotStatus::Closed) return kExitClosed;
        if (status != BotStatus::Ok) return Failed("receive", status, bot.Error());
    }
    bot.Close();
    return kExitOk;
}

// Polls for the given time, printing what happens. Ok, or why the session ended.
BotStatus Watch(GameSession& session, double seconds) {
    // The double is converted to the clock's own duration; the loop polls in whole milliseconds
    // and ends once less than 1 ms is left, so 0 returns Ok at once.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
        if (left.count() <= 0) return BotStatus::Ok;
        const BotStatus status = session.Poll(left);
        if (status != BotStatus::Ok) return status;
    }
}

BotStatus Perform(GameSession& session, const Action& action, const std::function<void(const std::string&)>& note) {
    switch (action.kind) {
        // A leading '!', '$' or '/' is stripped and passed as the channel: "$hi" sends "hi" on
        // '$', while "hi" is sent as is on '!'.
        case Action::Kind::Say: {
            const bool prefixed =
                !action.text.empty() && (action.text[0] == '!' || action.text[0] == '$' || action.text[0] == '/');
            note("> say " + action.text);
            return prefixed ? session.Say(action.text.substr(1), action.text[0]) : session.Say(action.text, '!');
        }
        case Action::Kind::Walk:
            note("> walk to " +
                 zelk::bot::FormatPosition(Position{static_cast<float>(action.a), static_cast<float>(action.b), 0}));
            return session.ClickLocation(static_cast<float>(action.a), static_cast<float>(action.b), 0.0f);
        case Action::Kind::Key:
            note("> walk by keyboard towards " +
                 zelk::bot::FormatPosition(Position{static_cast<float>(action.a), static_cast<float>(action.b), 0}));
            // The start point is the session's own position as it is known at the time of the
            // call.
            return session.KeyboardMove(session.OwnPosition(), static_cast<float>(action.a),
                                        static_cast<float>(action.b), 1);
        case Action::Kind::Stop:
            note("> stop");
            return session.KeyboardStop(session.OwnPosition());
        case Action::Kind::Turn: {
            char heading[32];
            // The two-decimal text is for the note only; the heading sent is action.a converted to
            // float.
            std::snprintf(heading, sizeof heading, "%.2f", action.a);
            note(std::string("> turn to heading ") + heading);
            return session.Rotate(static_cast<float>(action.a));
        }
    }
    return BotStatus::Failed;
}

int RunPlay(const CommandLine& line) {
    GameSession session(line.config);
    session.KeepHistory(false);
    const Clock::time_point begin = Clock::now();
    // Each line is prefixed with the seconds since the play run began, e.g. "   1.250  ".
    auto stamp = [begin] {
        char text[32];
        std::snprintf(text, sizeof text, "%8.3f  ", std::chrono::duration<double>(Clock::now() - begin).count());
        return std::string(text);
    };
    // The callbacks capture by reference; session and stamp both live until RunPlay returns, so
    // the captures stay valid.
    session.OnStep([&](const std::string& text) { Print(stamp() + text); });
    session.OnEvent([&](const zelk::bot::ViewEvent& event) { Print(stamp() + event.text); });
    if (line.printMessages) {
        session.OnReceived([&](const zelk::bot::ReceivedMessage& received) {
            Print(stamp() + "received " + received.message.name + ": " + received.message.Describe());
        });
    }

    Print(stamp() + "logging in as " + line.config.account + " at " + line.config.loginHost + ":" +
          std::to_string(line.config.loginPort));
    BotStatus status = session.Enter(line.config.stepTimeout);
    if (status != BotStatus::Ok) return Failed("entering the world", status, session.Error());
    Print(session.View().Describe(Clock::now()));

    // Actions run in the order given. Each is followed by a --pause watch, and the first failure,
    // from either the action or its watch, ends the run.
    for (const Action& action : line.actions) {
        status = Perform(session, action, [&](const std::string& text) { Print(stamp() + text); });
        if (status == BotStatus::Ok) status = Watch(session, line.pauseSeconds);
        if (status != BotStatus::Ok) return Failed("playing", status, session.Error());
    }
    status = Watch(session, static_cast<double>(line.staySeconds));
    if (status != BotStatus::Ok) return Failed("watching", status, session.Error());

    Print(session.View().Describe(Clock::now()));
    // --drop skips LOGOUT and closes the socket, so the run still ends with exit code 0.
    if (line.drop) {
        session.Close();
        Print(stamp() + "dropped the connection");
        return kExitOk;
    }
    status = session.Logout(line.config.stepTimeout);
    if (status != BotStatus::Ok) return Failed("logging out", status, session.Error());
    Print(stamp() + "logged out");
    return kExitOk;
}

int RunLoadCommand(const CommandLine& line) {
    zelk::bot::LoadOptions options;
    options.base = line.config;
    options.password = line.config.password;
    options.accounts = line.accounts;
    // The prefix is used only when --accounts gave no account. With prefix "bot" and --bots 3 the
    // accounts are bot01, bot02 and bot03; %02ld pads to two digits, so the tenth account is
    // bot10.
    if (options.accounts.empty() && !line.accountPrefix.empty() && line.bots > 0) {
        for (long i = 1; i <= line.bots; ++i) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "%02ld", i);
            options.accounts.push_back(line.accountPrefix + suffix);
        }
    }
    options.duration = std::chrono::duration_cast<Ms>(std::chrono::duration<double>(line.seconds));
    options.sayRate = line.sayRate;
    options.moveRate = line.moveRate;
    options.grace = std::chrono::duration_cast<Ms>(std::chrono::duration<double>(line.graceSeconds));
    // Entering the world under load gets at least 30 s, however short --timeout is.
    options.enterTimeout = std::max<Ms>(line.config.stepTimeout, Ms(30000));
    options.serverPid = static_cast<int>(line.serverPid);
    // An empty text means the options passed the check; anything else is a usage error with exit
    // code 2.
    const std::string problem = zelk::bot::CheckLoadOptions(options);
    if (!problem.empty()) {
        std::fprintf(stderr, "zelk-bot: load: %s\n", problem.c_str());
        return kExitUsage;
    }
    const zelk::bot::LoadReport report = zelk::bot::RunLoad(options, Print);
    std::fputs(zelk::bot::FormatLoadReport(report).c_str(), stdout);
    std::fflush(stdout);
    // A failed run gives exit code 1 even when messages are also missing; code 4 is only for a
    // completed run with missing chat or move relays.
    if (!report.ok) {
        std::fprintf(stderr, "zelk-bot: load failed: %s\n",
                     report.error.empty() ? "a bot did not log out" : report.error.c_str());
        return kExitFailed;
    }
    return report.chat.Missing() + report.move.Missing() > 0 ? kExitMissing : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    // ParseCommandLine returns -1 to go on; any other value is the exit code. With no command, the
    // handshake-only run is taken.
    const int parsed = ParseCommandLine(argc, argv, line);
    if (parsed >= 0) return parsed;
    if (line.command == "play") return RunPlay(line);
    if (line.command == "load") return RunLoadCommand(line);
    return RunHandshake(line);
}
