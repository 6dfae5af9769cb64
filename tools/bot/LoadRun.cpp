// LoadRun: the bots' threads (enter, wait for each other, send on schedule, collect what the
// others sent, log out), the matching of sends to receipts, and the report. Each bot's session
// and records belong to its thread until it is joined; the threads meet only through atomics.
#include "bot/LoadRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "bot/GameSession.h"

namespace zelk::bot {

namespace {

using Ms = std::chrono::milliseconds;

// Each move is aimed at a point that encodes its sender and sequence: bot 2's seventh walk
// (sequence 6) goes to (1002, 1006, 0). OnReceived subtracts this base to decode a GOTO_LOCATION.
constexpr float kMoveBase = 1000.0f;       // destination = (1000 + bot, 1000 + sequence, 0)
// The highest sequence number used. The send loop stops a kind once its count passes this value,
// and CheckLoadOptions rejects a run whose duration times its larger rate exceeds it.
constexpr uint32_t kMaxSequence = 999999;  // six digits in the text; exact as a float
// SpeechText yields exactly this length for a two-digit bot index and a six-digit sequence.
// ParseSpeech rejects any other length.
constexpr size_t kTextUnits = 10;          // "L03-000017"
// Only lines on this channel with a nonzero sender number are parsed as speech. Server messages
// (sender 0) are ignored without being counted.
constexpr uint8_t kSpeechChannel = 3;
// The cap on the missing-copy descriptions collected across all receivers for one kind.
constexpr size_t kMissingShown = 10;
// Caps a poll while nothing is due, so that the abort flag and the end time are checked at least
// this often.
constexpr Ms kTick{20};              // longest poll while nothing is due
// Added to the timeouts of the waits where a bot may have to wait for the slowest of the others.
constexpr Ms kMeetingMargin{30000};  // waiting for the slowest bot between phases
// What each receiver gets per message: GENERAL_CHAT (code, count, 2 markers, the units, the
// terminator) with GENERAL_CHAT_OWNER (code, number, channel); a time sync before GOTO_LOCATION.
constexpr size_t kChatRelayBytes = 2 + 2 + 2 * (2 + kTextUnits + 1) + 5;
// 6 bytes of time sync plus 18 of GOTO_LOCATION, so 24 bytes per move copy. The chat figure above
// comes to 35.
constexpr size_t kMoveRelayBytes = 6 + 18;

// Used both as the tag of a Receipt and as the index into the per-kind arrays in BotRun.
enum Kind : uint8_t { kChat = 0, kMove = 1 };

// One copy as it arrived at a receiver, duplicates included. Tally later matches it against the
// sender's send times.
struct Receipt {
    Kind kind;
    uint8_t from;
    uint32_t sequence;
    Clock::time_point at;
};

// The only state the bot threads share. The counters only rise, and each phase waits until its
// counter reaches bots.
struct Shared {
    explicit Shared(size_t count) : bots(count) {}
    const size_t bots;
    // Raised by each bot once it sees every other bot. The main thread also waits on this to start
    // its timing.
    std::atomic<size_t> ready{0};  // in the world and seeing every other bot
    std::atomic<size_t> doneSending{0};
    std::atomic<size_t> doneReceiving{0};
    // Set by Fail. Every wait condition and the send loop check it, so one failing bot ends the
    // others' waits early.
    std::atomic<bool> abort{false};
    // Final send counts, written before doneSending counts the bot.
    std::array<std::atomic<uint32_t>, LoadOptions::kMaxBots> chatSent{};
    std::array<std::atomic<uint32_t>, LoadOptions::kMaxBots> moveSent{};
    // Guards firstError, which several threads may try to set at once.
    std::mutex errorMutex;
    std::string firstError;

    // Only the first text is kept. Later failures, often caused by the abort, still set abort but
    // do not overwrite it.
    void Fail(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (firstError.empty()) firstError = text;
        }
        abort = true;
    }
};

// Each bot's session and records. Only its own thread touches them until the join, after which
// Tally reads all of them.
struct BotRun {
    size_t index = 0;
    std::string account;
    std::unique_ptr<GameSession> session;
    // Index = sequence. The time is taken just before the send, so latency includes the send call.
    std::vector<Clock::time_point> chatSentAt;  // by sequence
    std::vector<Clock::time_point> moveSentAt;
    std::vector<Receipt> receipts;
    // Bitmaps indexed by sender, kind and sequence. They grow on demand and tell a first copy from
    // a repeat.
    std::array<std::vector<bool>, 2> seen[LoadOptions::kMaxBots];  // [from][kind][sequence]
    // Distinct sequences seen per sender and kind. AllArrived compares these against the senders'
    // final counts.
    std::array<uint32_t, 2> distinct[LoadOptions::kMaxBots] = {};
    // Copies that did not decode into a valid sender and sequence. Tally adds them to foreign.
    uint64_t foreignChat = 0;
    uint64_t foreignMove = 0;
    // When this bot stopped collecting. The report's drain time runs to the latest of these.
    Clock::time_point drainEnd{};
    bool loggedOut = false;
};

// For bot 3 and sequence 17 this gives "L03-000017".
std::string SpeechText(size_t bot, uint32_t sequence) {
    char text[32];
    std::snprintf(text, sizeof text, "L%02zu-%06u", bot, sequence);
    return text;
}

// "Lbb-ssssss" back into bot and sequence.
bool ParseSpeech(const std::string& text, size_t& bot, uint32_t& sequence) {
    // The length and the two fixed characters are checked before any digit is read.
    if (text.size() != kTextUnits || text[0] != 'L' || text[3] != '-') return false;
    // Accumulates the decimal digits in [from, to) and fails on the first non-digit. Six digits
    // cannot overflow 32 bits.
    auto digits = [&](size_t from, size_t to, uint32_t& out) {
        out = 0;
        for (size_t i = from; i < to; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        return true;
    };
    uint32_t b = 0;
    // Positions 1–2 hold the bot index and 4–9 the sequence: "L03-000017" gives bot 3 and sequence
    // 17.
    if (!digits(1, 3, b) || !digits(4, 10, sequence)) return false;
    bot = b;
    return true;
}

// A whole number in [0, limit) that the float holds exactly.
bool ExactIndex(double value, double limit, uint32_t& out) {
    // Written as !(value >= 0.0) so that a NaN fails too. A missing coordinate, read as -1 minus
    // 1000, is rejected as well.
    if (!(value >= 0.0) || value >= limit || std::floor(value) != value) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// Records one received copy. Every copy goes into receipts, while distinct counts only the first
// copy of each sequence.
void Note(BotRun& run, size_t bots, Kind kind, size_t from, uint32_t sequence, Clock::time_point at) {
    // Senders outside the run are dropped without being counted.
    if (from >= bots || from == run.index) return;  // our own copies are not measured
    std::vector<bool>& seen = run.seen[from][kind];
    // The bitmap grows to sequence + 1. A jump to a high sequence allocates up to it.
    if (sequence >= seen.size()) seen.resize(sequence + 1, false);
    if (!seen[sequence]) ++run.distinct[from][kind];
    seen[sequence] = true;
    run.receipts.push_back(Receipt{kind, static_cast<uint8_t>(from), sequence, at});
}

// Every copy the other bots sent has arrived (valid once all have finished sending).
bool AllArrived(const BotRun& run, const Shared& shared) {
    // The senders' final counts are only complete once every bot has stored them and raised
    // doneSending.
    if (shared.doneSending.load() < shared.bots) return false;
    for (size_t from = 0; from < shared.bots; ++from) {
        if (from == run.index) continue;
        // distinct counts each sequence once, so duplicates cannot make up for a missing copy.
        if (run.distinct[from][kChat] < shared.chatSent[from].load()) return false;
        if (run.distinct[from][kMove] < shared.moveSent[from].load()) return false;
    }
    return true;
}

// Waits with polling (so that pings are answered) until condition or the shared abort.
bool Meet(GameSession& session, Shared& shared, const std::function<bool()>& condition, Ms timeout,
          const std::string& what, const std::string& who) {
    // The wait also ends when abort is set. In that case the function returns false even though
    // the session status is Ok.
    const BotStatus status = session.WaitUntil([&] { return shared.abort.load() || condition(); }, timeout, what);
    if (status != BotStatus::Ok) {
        shared.Fail(who + ": " + session.Error());
        return false;
    }
    // A status of Ok still means failure if another bot aborted the run.
    return !shared.abort.load();
}

// Runs one bot through entering, a two-step meeting, sending, collecting, a last meeting and
// logout. Each phase's failure goes to Fail and ends the bot, closing the session before sending
// starts.
void RunBot(BotRun& run, Shared& shared, const LoadOptions& options) {
    GameSession& session = *run.session;
    const size_t bots = shared.bots;
    const std::string who = "bot " + std::to_string(run.index) + " (" + run.account + ")";
    session.KeepHistory(false);
    // Both callbacks write to this bot's records through the captured reference.
    session.OnChat([&](const ChatEntry& entry) {
        if (entry.senderNumber == 0 || entry.channel != kSpeechChannel) return;
        size_t from = 0;
        uint32_t sequence = 0;
        // A text that parses but names a bot index outside the run counts as foreign and is not
        // noted.
        if (ParseSpeech(entry.text, from, sequence) && from < bots) {
            Note(run, bots, kChat, from, sequence, entry.at);
        } else {
            ++run.foreignChat;
        }
    });
    // Only GOTO_LOCATION messages are decoded. The bot identity and the sequence come from the
    // destination x and y.
    session.OnReceived([&](const ReceivedMessage& received) {
        if (received.message.index != ServerOp::GOTO_LOCATION) return;
        uint32_t from = 0;
        uint32_t sequence = 0;
        const double x = received.message.Float("x").value_or(-1.0) - kMoveBase;
        const double y = received.message.Float("y").value_or(-1.0) - kMoveBase;
        // x must decode to a bot index below bots and y to a sequence of at most kMaxSequence.
        // Anything else is a foreign move.
        if (ExactIndex(x, static_cast<double>(bots), from) && ExactIndex(y, kMaxSequence + 1.0, sequence)) {
            Note(run, bots, kMove, from, sequence, received.at);
        } else {
            ++run.foreignMove;
        }
    });

    // Enter, and wait until every other bot is seen here: they all share one instance.
    if (session.Enter(options.enterTimeout) != BotStatus::Ok) {
        shared.Fail(who + ": entering the world: " + session.Error());
        return;
    }
    // Others holds present agents other than ourselves. With 4 bots, 3 such agents must be in
    // view.
    if (!Meet(
            session, shared, [&] { return session.View().Others().size() + 1 >= bots; }, options.enterTimeout,
            "sight of all " + std::to_string(bots - 1) + " other bots (is MaxPerInstance at least " +
                std::to_string(bots) + "?)",
            who)) {
        // The session is closed without logging out. The abort flag tells the other bots to stop.
        session.Close();
        return;
    }
    // Raised only after this bot sees the others. The next wait holds every bot until all have
    // done so.
    ++shared.ready;
    // A longer timeout than for entering, because the slowest bot may still be spending its own
    // enter timeout.
    if (!Meet(
            session, shared, [&] { return shared.ready.load() >= bots; }, options.enterTimeout + kMeetingMargin,
            "the other bots' entry", who)) {
        session.Close();
        return;
    }

    // Sending: each bot's schedule is offset by its index so that the sends spread out.
    const Clock::time_point start = Clock::now();
    // Each bot measures its send window from its own start, not from a shared moment.
    const Clock::time_point end = start + options.duration;
    using Seconds = std::chrono::duration<double>;
    // Turns a rate per second into a period. A zero rate gives a zero period, but the next-send
    // time is then set to max, so that kind never fires.
    const auto period = [](double rate) {
        return std::chrono::duration_cast<Clock::duration>(Seconds(rate > 0 ? 1.0 / rate : 0.0));
    };
    const Clock::duration sayPeriod = period(options.sayRate);
    const Clock::duration movePeriod = period(options.moveRate);
    // With 4 bots and a say rate of 2/s (500 ms), bot 1 first says at 125 ms. Its first move comes
    // at 0.375 of the move period, half a slot after its speech offset.
    const double offset = static_cast<double>(run.index) / static_cast<double>(bots);
    Clock::time_point nextSay = options.sayRate > 0
                                    ? start + std::chrono::duration_cast<Clock::duration>(sayPeriod * offset)
                                    : Clock::time_point::max();
    Clock::time_point nextMove = options.moveRate > 0
                                     ? start + std::chrono::duration_cast<Clock::duration>(
                                                   movePeriod * (offset + 0.5 / static_cast<double>(bots)))
                                     : Clock::time_point::max();
    // Each pass does at most one action. A speech due at the same time as a move goes first, and
    // the move follows on the next pass.
    while (!shared.abort.load()) {
        Clock::time_point now = Clock::now();
        if (now >= end) break;
        BotStatus status = BotStatus::Ok;
        // Stops a kind once its sequence would pass kMaxSequence. The last possible sequence is
        // 999999.
        if (now >= nextSay && run.chatSentAt.size() <= kMaxSequence) {
            const uint32_t sequence = static_cast<uint32_t>(run.chatSentAt.size());
            const std::string text = SpeechText(run.index, sequence);
            run.chatSentAt.push_back(Clock::now());
            status = session.Say(text, '!');
            nextSay += sayPeriod;
        } else if (now >= nextMove && run.moveSentAt.size() <= kMaxSequence) {
            const uint32_t sequence = static_cast<uint32_t>(run.moveSentAt.size());
            run.moveSentAt.push_back(Clock::now());
            status = session.ClickLocation(kMoveBase + static_cast<float>(run.index),
                                           kMoveBase + static_cast<float>(sequence), 0.0f);
            nextMove += movePeriod;
        } else {
            // Sleeps only until the next due send or the end, and at most kTick, while the poll
            // keeps answering server messages.
            const Clock::time_point due = std::min({nextSay, nextMove, end});
            // A due time already past gives a zero wait instead of a negative one.
            const Ms wait = std::clamp(std::chrono::duration_cast<Ms>(due - now), Ms(0), kTick);
            status = session.Poll(wait);
        }
        if (status != BotStatus::Ok) {
            shared.Fail(who + ": while sending: " + session.Error());
            break;
        }
    }
    // Stored before doneSending rises, so a bot that sees all bots done also reads final counts.
    shared.chatSent[run.index] = static_cast<uint32_t>(run.chatSentAt.size());
    shared.moveSent[run.index] = static_cast<uint32_t>(run.moveSentAt.size());
    ++shared.doneSending;

    // Collecting: until every copy the others sent is here, or the grace time is over.
    const BotStatus drained = session.WaitUntil([&] { return shared.abort.load() || AllArrived(run, shared); },
                                                options.grace + kMeetingMargin, "the other bots' last messages");
    // Taken whether collecting ended with everything received, by abort or by timeout.
    run.drainEnd = Clock::now();
    (void)drained;  // missing copies are counted afterwards, not treated as a failure here
    // Counted before the meeting, so every bot keeps answering pings until all have stopped
    // collecting.
    ++shared.doneReceiving;
    // The result is not needed: a timeout is recorded by Fail, and logout is attempted either way.
    Meet(
        session, shared, [&] { return shared.doneReceiving.load() >= bots; }, options.grace + kMeetingMargin,
        "the other bots' end of collecting", who);

    // Attempted even after an abort. A failed logout makes the whole report not ok.
    const BotStatus out = session.Logout(options.base.stepTimeout);
    run.loggedOut = out == BotStatus::Ok;
    if (!run.loggedOut) shared.Fail(who + ": logging out: " + session.Error());
}

// Fills one kind's numbers: totals from the senders' records, then per receiver the first copies
// with their latency, duplicates, unknown copies and up to kMissingShown missing ones.
void Tally(std::vector<BotRun>& runs, Kind kind, RelayStats& stats) {
    std::vector<double> samples;
    for (const BotRun& sender : runs) {
        const std::vector<Clock::time_point>& sent = kind == kChat ? sender.chatSentAt : sender.moveSentAt;
        stats.sent += sent.size();
        // Every bot other than the sender should get each copy. With 3 bots sending 5 each, 15 are
        // sent and 30 are expected.
        stats.expected += sent.size() * (runs.size() - 1);
    }
    for (BotRun& receiver : runs) {
        std::vector<std::vector<bool>> counted(runs.size());
        for (const Receipt& receipt : receiver.receipts) {
            if (receipt.kind != kind) continue;
            const BotRun& sender = runs[receipt.from];
            const std::vector<Clock::time_point>& sent = kind == kChat ? sender.chatSentAt : sender.moveSentAt;
            // A sequence the sender never reached counts as foreign, not as delivered.
            if (receipt.sequence >= sent.size()) {
                ++stats.foreign;
                continue;
            }
            std::vector<bool>& done = counted[receipt.from];
            if (done.size() < sent.size()) done.resize(sent.size(), false);
            // A second copy of the same send to the same receiver adds no latency sample.
            if (done[receipt.sequence]) {
                ++stats.duplicates;
                continue;
            }
            done[receipt.sequence] = true;
            ++stats.delivered;
            samples.push_back(std::chrono::duration<double, std::milli>(receipt.at - sent[receipt.sequence]).count());
        }
        // Any send with no first copy at this receiver is missing. Only the first kMissingShown
        // across all receivers are described.
        for (size_t from = 0; from < runs.size(); ++from) {
            if (from == receiver.index) continue;
            const std::vector<Clock::time_point>& sent = kind == kChat ? runs[from].chatSentAt : runs[from].moveSentAt;
            std::vector<bool>& done = counted[from];
            done.resize(sent.size(), false);
            for (uint32_t sequence = 0; sequence < sent.size() && stats.missing.size() < kMissingShown; ++sequence) {
                if (done[sequence]) continue;
                // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "x" + string&&.
                std::string what;
                if (kind == kChat) {
                    what.append(1, '"').append(SpeechText(from, sequence)).append(1, '"');
                } else {
                    what.append("walk ")
                        .append(std::to_string(sequence))
                        .append(" of bot ")
                        .append(std::to_string(from));
                }
                what.append(" to bot ").append(std::to_string(receiver.index));
                stats.missing.push_back(std::move(what));
            }
        }
        // Copies that did not decode at all join the foreign total.
        stats.foreign += kind == kChat ? receiver.foreignChat : receiver.foreignMove;
    }
    // Percentiles sorts samples in place.
    stats.latency = Percentiles(samples);
}

// CPU time (nanoseconds on the CPU, from schedstat) and voluntary context switches of a
// process's main thread.
bool ReadMainThread(int pid, double& cpuSeconds, uint64_t& sleeps) {
    // The directory of the task whose id equals the process id, that is, the main thread.
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/";
    std::ifstream schedstat(task + "schedstat");
    uint64_t nanoseconds = 0;
    // Fails at once if the file cannot be opened or its first field is not a number.
    if (!(schedstat >> nanoseconds)) return false;
    std::ifstream status(task + "status");
    std::string line;
    bool found = false;
    while (std::getline(status, line)) {
        const std::string key = "voluntary_ctxt_switches:";
        if (line.compare(0, key.size(), key) == 0) {
            sleeps = std::strtoull(line.c_str() + key.size(), nullptr, 10);
            found = true;
            break;
        }
    }
    // Also set when the context-switch line is missing, but the result is then false and the
    // caller discards both values.
    cpuSeconds = static_cast<double>(nanoseconds) / 1e9;
    return found;
}

std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The latency part is added only when at least one copy was delivered.
std::string RelayLine(const char* name, const RelayStats& stats) {
    std::string line = std::string(name) + ": sent " + std::to_string(stats.sent) + ", delivered " +
                       std::to_string(stats.delivered) + " of " + std::to_string(stats.expected) + " (missing " +
                       std::to_string(stats.Missing()) + ", duplicates " + std::to_string(stats.duplicates) +
                       ", unknown " + std::to_string(stats.foreign) + ")";
    if (stats.latency.count > 0) {
        line += ", latency ms p50 " + Fixed(stats.latency.p50, 3) + " p99 " + Fixed(stats.latency.p99, 3) + " max " +
                Fixed(stats.latency.max, 3);
    }
    return line;
}

}  // namespace

// Nearest rank on the sorted samples. With 10 samples, p50 takes the 5th value and p99 the 10th
// (ceil of 9.9). With one sample, every rank gives that sample.
LatencyStats Percentiles(std::vector<double>& samples) {
    LatencyStats stats;
    stats.count = samples.size();
    if (samples.empty()) return stats;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double p) {
        // The clamp keeps a rank of 0 at the first sample and never goes past the last.
        const size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(samples.size())));
        return samples[std::clamp<size_t>(k, 1, samples.size()) - 1];
    };
    stats.p50 = rank(0.50);
    stats.p99 = rank(0.99);
    stats.max = samples.back();
    return stats;
}

// Returns the first problem found as text, or an empty string when the options are usable.
std::string CheckLoadOptions(const LoadOptions& options) {
    if (options.accounts.size() < 2) return "a load run needs at least 2 bots";
    if (options.accounts.size() > LoadOptions::kMaxBots) {
        return "at most " + std::to_string(LoadOptions::kMaxBots) + " bots (the game server's connection limit)";
    }
    if (options.duration.count() <= 0 || options.duration > LoadOptions::kMaxDuration) {
        return "the duration must be between 1 ms and " + std::to_string(LoadOptions::kMaxDuration.count()) + " s";
    }
    // Written as a negated comparison so that a NaN rate is rejected.
    for (double rate : {options.sayRate, options.moveRate}) {
        if (!(rate >= 0.0) || rate > LoadOptions::kMaxRate) {
            return "rates must be between 0 and " + Fixed(LoadOptions::kMaxRate, 0) + " per second";
        }
    }
    if (options.sayRate == 0.0 && options.moveRate == 0.0) return "nothing to send: both rates are 0";
    // The larger rate bounds both kinds. For example, 60 s at 10/s needs sequences up to 600.
    const double perBot =
        std::chrono::duration<double>(options.duration).count() * std::max(options.sayRate, options.moveRate);
    // Only this check keeps sequence numbers from exceeding six digits, since the send loop merely
    // stops at kMaxSequence.
    if (perBot > static_cast<double>(kMaxSequence)) return "too many messages per bot for the sequence numbers";
    if (options.grace.count() < 0 || options.grace > LoadOptions::kMaxDuration) return "bad grace time";
    return "";
}

// Validates the options, runs one thread per bot, and measures the phases from the main thread.
// After the join it merges the bots' records into the report.
LoadReport RunLoad(const LoadOptions& options, const std::function<void(const std::string&)>& progress) {
    LoadReport report;
    report.error = CheckLoadOptions(options);
    if (!report.error.empty()) return report;
    const size_t bots = options.accounts.size();
    report.bots = bots;
    report.chatRequestBytes = GameSession::ChatMessageLength(kTextUnits);
    report.chatRelayBytes = kChatRelayBytes;
    report.moveRequestBytes = GameSession::kClickLocationLength;
    report.moveRelayBytes = kMoveRelayBytes;
    auto say = [&](const std::string& line) {
        if (progress) progress(line);
    };

    // runs is sized once and never resized, so the references the threads hold stay valid until
    // the join.
    std::vector<BotRun> runs(bots);
    for (size_t i = 0; i < bots; ++i) {
        BotConfig config = options.base;
        config.account = options.accounts[i];
        config.password = options.password;
        runs[i].index = i;
        runs[i].account = options.accounts[i];
        runs[i].session = std::make_unique<GameSession>(config);
    }

    Shared shared(bots);
    const Clock::time_point begin = Clock::now();
    say("entering with " + std::to_string(bots) + " bots");
    std::vector<std::thread> threads;
    threads.reserve(bots);
    // Each thread gets only its own BotRun plus the shared state and the options.
    for (BotRun& run : runs) threads.emplace_back([&run, &shared, &options] { RunBot(run, shared, options); });

    // The main thread only watches the phases (for the timings and the server's CPU time).
    auto waitFor = [&](const std::function<bool()>& condition) {
        while (!shared.abort.load() && !condition()) std::this_thread::sleep_for(Ms(1));
    };
    // On abort this loop and the ones after it return at once, so the later timings then measure
    // little.
    waitFor([&] { return shared.ready.load() >= bots; });
    const Clock::time_point sending = Clock::now();
    report.enterSeconds = std::chrono::duration<double>(sending - begin).count();
    double cpuBefore = 0;
    uint64_t sleepsBefore = 0;
    // The server's CPU is sampled from the moment all bots are ready, so entering is excluded.
    const bool cpuStart = options.serverPid > 0 && ReadMainThread(options.serverPid, cpuBefore, sleepsBefore);
    if (!shared.abort.load()) {
        say("all " + std::to_string(bots) + " bots see each other after " + Fixed(report.enterSeconds, 2) +
            " s; sending for " + Fixed(std::chrono::duration<double>(options.duration).count(), 1) + " s");
    }
    // Each phase ends when the last bot raises the counter. The times in between are the report's
    // phase lengths.
    waitFor([&] { return shared.doneSending.load() >= bots; });
    const Clock::time_point sent = Clock::now();
    waitFor([&] { return shared.doneReceiving.load() >= bots; });
    const Clock::time_point drained = Clock::now();
    double cpuAfter = 0;
    uint64_t sleepsAfter = 0;
    // Measured only when both readings succeeded and the run did not abort. The wall time covers
    // sending plus collecting.
    if (cpuStart && !shared.abort.load() && ReadMainThread(options.serverPid, cpuAfter, sleepsAfter)) {
        report.cpu.measured = true;
        report.cpu.cpuSeconds = cpuAfter - cpuBefore;
        report.cpu.sleeps = sleepsAfter - sleepsBefore;
        report.cpu.wallSeconds = std::chrono::duration<double>(drained - sending).count();
    }
    // The records may be read only after every thread has finished.
    for (std::thread& thread : threads) thread.join();

    report.sendSeconds = std::chrono::duration<double>(sent - sending).count();
    // Starts at the end of sending, so the drain time is never negative, even when a bot's
    // drainEnd is earlier.
    Clock::time_point lastDrain = sent;
    for (const BotRun& run : runs) lastDrain = std::max(lastDrain, run.drainEnd);
    report.drainSeconds = std::chrono::duration<double>(lastDrain - sent).count();
    Tally(runs, kChat, report.chat);
    Tally(runs, kMove, report.move);
    bool allOut = true;
    for (const BotRun& run : runs) {
        report.pingsAnswered += run.session->PingsAnswered();
        report.unreadable += run.session->Unreadable();
        allOut = allOut && run.loggedOut;
    }
    report.error = shared.firstError;
    // An error, or any bot that did not log out, makes the report not ok.
    report.ok = report.error.empty() && allOut;
    return report;
}

std::string FormatLoadReport(const LoadReport& report) {
    std::ostringstream out;
    out << "bots: " << report.bots << " in one instance, all seeing each other after " << Fixed(report.enterSeconds, 2)
        << " s\n";
    out << "phase: " << Fixed(report.sendSeconds, 2) << " s sending, " << Fixed(report.drainSeconds, 3)
        << " s for the last copies\n";
    out << RelayLine("chat", report.chat) << "\n";
    out << RelayLine("move", report.move) << "\n";
    // Falls back to 1 s so that a zero sending time does not divide by zero.
    const double seconds = report.sendSeconds > 0 ? report.sendSeconds : 1.0;
    const uint64_t delivered = report.chat.delivered + report.move.delivered;
    const uint64_t sent = report.chat.sent + report.move.sent;
    out << "rate: sent " << Fixed(static_cast<double>(sent) / seconds, 1) << "/s, delivered to the others "
        << Fixed(static_cast<double>(delivered) / seconds, 1) << "/s, relayed with the senders' own copies "
        << Fixed(static_cast<double>(delivered + sent) / seconds, 1) << "/s\n";
    out << "sizes: chat " << report.chatRequestBytes << " -> " << report.chatRelayBytes << " bytes, move "
        << report.moveRequestBytes << " -> " << report.moveRelayBytes << " bytes\n";
    if (report.cpu.measured) {
        const double wall = report.cpu.wallSeconds > 0 ? report.cpu.wallSeconds : 1.0;
        // Each relayed copy is a delivered one or a sender's own copy. For example, 100 sent and
        // 300 delivered give 400.
        const uint64_t relayed = delivered + sent;
        out << "server: main thread cpu " << Fixed(report.cpu.cpuSeconds, 3) << " s over " << Fixed(wall, 2) << " s ("
            << Fixed(100.0 * report.cpu.cpuSeconds / wall, 1) << "% of a core), "
            << Fixed(relayed > 0 ? 1e6 * report.cpu.cpuSeconds / static_cast<double>(relayed) : 0.0, 1)
            << " us per relayed copy, " << report.cpu.sleeps << " sleeps";
        if (report.cpu.sleeps > 0) {
            out << " (" << Fixed(1e6 * report.cpu.cpuSeconds / static_cast<double>(report.cpu.sleeps), 1)
                << " us per sleep)";
        }
        out << "\n";
    }
    out << "pings answered: " << report.pingsAnswered << ", unreadable messages: " << report.unreadable << "\n";
    for (const RelayStats* stats : {&report.chat, &report.move}) {
        for (const std::string& missing : stats->missing) out << "missing: " << missing << "\n";
    }
    if (!report.error.empty()) out << "error: " << report.error << "\n";
    return out.str();
}

}  // namespace zelk::bot
