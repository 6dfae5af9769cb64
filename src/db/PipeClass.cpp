// PipeClass: the class table of a pool and the class of a statement. Pure functions.
#include "db/PipeClass.h"

#include <algorithm>

namespace zelk {

std::vector<PipeClass> PipeClassesFor(int pipeCount) {
    if (pipeCount < 1) return {};
    const int n = std::min(pipeCount, kMaxPipes);
    switch (n) {
        case 1:
            return {kPipeAny};
        case 2:
            return {kPipeShortWrite, kPipeShortRead};
        case 3:
            return {kPipeShortWrite, kPipeLongWrite, kPipeShortRead};
        case 4:
            return {kPipeShortWrite, kPipeLongWrite, kPipeShortRead, kPipeLongRead};
        default:
            break;
    }
    // Three in five pipes write; two in three pipes of each side take the short statements.
    // Products in double precision, truncated.
    const int writes = static_cast<int>(n * 0.6);
    const int reads = n - writes;
    const int shortWrites = static_cast<int>(writes * 0.6666666666666666);
    const int shortReads = static_cast<int>(reads * 0.6666666666666666);
    std::vector<PipeClass> classes;
    classes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < writes; ++i) classes.push_back(i < shortWrites ? kPipeShortWrite : kPipeLongWrite);
    for (int i = 0; i < reads; ++i) classes.push_back(i < shortReads ? kPipeShortRead : kPipeLongRead);
    return classes;
}

PipeClass ClassifyStatement(std::string_view text, size_t pipeCount) {
    const bool read = !text.empty() && (text[0] == 'S' || text[0] == 's');
    const bool isLong = text.size() >= kLongStatement;
    if (read) return (isLong && pipeCount >= 4) ? kPipeLongRead : kPipeShortRead;
    return (isLong && pipeCount >= 3) ? kPipeLongWrite : kPipeShortWrite;
}

}  // namespace zelk
