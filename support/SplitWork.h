#pragma once

#include <QtGlobal>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace vc {

// The most pieces inPieces cuts a job into.
inline constexpr qsizetype kMostPieces = 4;

// Runs work(piece, begin, end) over [0, size) in at most kMostPieces pieces that start at
// multiples of unit, on a few threads at once when there is much to do: a printout's hundreds
// of megabytes are mostly pages read or written for the first time, which one core alone turns
// over slowly. Pieces are numbered from 0; where a thread cannot be had, its piece runs here.
template<class Work>
void inPieces(qsizetype size, qsizetype unit, Work&& work)
{
    constexpr qsizetype kPiece = qsizetype(32) << 20;
    const qsizetype pieces = std::clamp<qsizetype>(size / kPiece, 1, kMostPieces);
    const qsizetype step = std::max<qsizetype>(unit, (size / pieces + unit - 1) / unit * unit);
    std::vector<std::thread> running;
    running.reserve(size_t(kMostPieces));
    qsizetype piece = 1;
    for (qsizetype begin = step; begin < size; begin += step, ++piece) {
        const qsizetype end = std::min(size, begin + step);
        try {
            running.emplace_back([&work, piece, begin, end] { work(piece, begin, end); });
        } catch (const std::system_error&) {
            work(piece, begin, end);
        }
    }
    work(0, 0, std::min(size, step));
    for (std::thread& thread : running)
        thread.join();
}

} // namespace vc
