#pragma once

#include "algo/CFrameMetaData.h"
#include "algo/CFrameStatistics.h"

#include <algorithm>
#include <cstdint>

// Statistics of a merged plane: only the image pixels count, each at its
// (column, row) position in the whole binned frame.
class CMergedPlaneStats {
public:
    // Resets statistics, adds the image pixels of the first ullPixels frame
    // pixels at pPlane and computes the results: the plain twin of the
    // gathering while the plane is made, line by line from the plane.
    static void Gather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                       CFrameStatistics& statistics)
    {
        statistics.Reset();
        SImageLines lines;
        if (GetImageLines(meta, lines)) {
            for (uint64_t y = 0; y < lines.ullHeight; ++y) {
                const uint64_t ullRow = lines.ullPreRows + y;
                const uint64_t ullStart = ullRow * lines.ullFrameWidth + lines.ullPrePixels;
                if (ullStart >= ullPixels)
                    break;
                const uint64_t ullCount = std::min(lines.ullWidth, ullPixels - ullStart);
                statistics.AddRow(pPlane + ullStart, ullCount, uint32_t(lines.ullPrePixels), uint32_t(ullRow));
            }
        }
        statistics.Compute();
    }

    // Gather while the plane is being made: produce(first, count, counts)
    // writes pixels [first, first + count) of the plane, called in order for
    // all ullPixels pixels; each image line is counted as soon as it is
    // written, while it is still in cache. An image line is produced whole
    // with the counters its values are to be added to, which produce does as
    // it writes them; otherwise counts is null.
    template <class Produce>
    static void ProduceAndGather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                                 CFrameStatistics& statistics, Produce&& produce)
    {
        CMergedPlaneStats gather;
        gather.Start(meta, pPlane, ullPixels, statistics);
        gather.Finish(produce);
    }

    // The same in steps, for a plane made band by band: Start resets the
    // statistics, each Advance makes and counts the plane up to ullEnd, and
    // Finish makes the rest and computes the results. A line cut by a step
    // is counted once the step that completes it has made it.
    void Start(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels, CFrameStatistics& statistics)
    {
        statistics.Reset();
        m_pStatistics = &statistics;
        m_pPlane = pPlane;
        m_ullPixels = ullPixels;
        m_ullDone = 0;
        m_ullNextLine = 0;
        if (!GetImageLines(meta, m_Lines))
            m_Lines = SImageLines{};
    }

    template <class Produce>
    void Advance(uint64_t ullEnd, Produce&& produce)
    {
        ullEnd = std::min(ullEnd, m_ullPixels);
        for (; m_ullNextLine < m_Lines.ullHeight; ++m_ullNextLine) {
            const uint64_t ullRow = m_Lines.ullPreRows + m_ullNextLine;
            const uint64_t ullStart = ullRow * m_Lines.ullFrameWidth + m_Lines.ullPrePixels;
            if (ullStart >= m_ullPixels) {
                m_ullNextLine = m_Lines.ullHeight;
                break;
            }
            const uint64_t ullCount = std::min(m_Lines.ullWidth, m_ullPixels - ullStart);
            if (ullStart + ullCount > ullEnd)
                break;
            const uint16_t* pLine = m_pPlane + ullStart;
            const uint32_t uiX = uint32_t(m_Lines.ullPrePixels);
            // A line a step has begun already is counted from the plane.
            if (m_ullDone <= ullStart) {
                if (m_ullDone < ullStart)
                    produce(m_ullDone, ullStart - m_ullDone, nullptr);
                m_ullDone = ullStart + ullCount;
                // Counted while made; the extremes follow.
                produce(ullStart, ullCount, m_pStatistics->ReserveCounts(ullCount));
                m_pStatistics->AddRowExtremes(pLine, ullCount, uiX, uint32_t(ullRow));
                continue;
            }
            produce(m_ullDone, ullStart + ullCount - m_ullDone, nullptr);
            m_ullDone = ullStart + ullCount;
            m_pStatistics->AddRow(pLine, ullCount, uiX, uint32_t(ullRow));
        }
        if (m_ullDone < ullEnd) {
            produce(m_ullDone, ullEnd - m_ullDone, nullptr);
            m_ullDone = ullEnd;
        }
    }

    template <class Produce>
    void Finish(Produce&& produce)
    {
        Advance(m_ullPixels, produce);
        m_pStatistics->Compute();
    }

private:
    struct SImageLines {
        uint64_t ullFrameWidth = 0, ullWidth = 0, ullHeight = 0, ullPrePixels = 0, ullPreRows = 0;
    };
    // False when the binned geometry is unusable: no line is counted then.
    static bool GetImageLines(const CFrameMetaData& meta, SImageLines& lines);

    SImageLines m_Lines;
    CFrameStatistics* m_pStatistics = nullptr;
    const uint16_t* m_pPlane = nullptr;
    uint64_t m_ullPixels = 0;
    uint64_t m_ullDone = 0;
    uint64_t m_ullNextLine = 0;
};
