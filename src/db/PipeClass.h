// PipeClass: which statements a database pipe prefers, the class table for a pool of n pipes,
// and the class of a statement. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {

enum PipeClass : uint8_t {
    kPipeAny = 0,  // the pipe of a one-pipe pool
    kPipeShortWrite = 1,
    kPipeLongWrite = 2,
    kPipeShortRead = 3,
    kPipeLongRead = 4,
};

constexpr int kMaxPipes = 20;
// Statements of this length or longer are "long".
constexpr size_t kLongStatement = 200;

// Classes of the pipes of a pool of pipeCount pipes, in pipe order. Counts above kMaxPipes are
// taken as kMaxPipes; counts below 1 give an empty table.
std::vector<PipeClass> PipeClassesFor(int pipeCount);

// The class of a statement queued to a pool of pipeCount pipes: reads start with "S" or "s";
// long writes get their own class from 3 pipes on, long reads from 4 pipes on.
PipeClass ClassifyStatement(std::string_view text, size_t pipeCount);

}  // namespace zelk
