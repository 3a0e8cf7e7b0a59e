#pragma once
// Heap allocations that the platform plugin makes inside one flush of a
// window's backing store (Qt's offscreen plugin builds a QRegion on every
// flush). A display tick flushes once; what it allocates beyond this is the
// program's and Qt Widgets'.

#include "AllocationCounter.h"

#include <QBackingStore>
#include <QRegion>
#include <QWidget>
#include <cstdlib>

namespace bench {

struct FlushAllocations {
    double news = 0, mallocs = 0;
};

inline FlushAllocations MeasureFlushAllocations(QWidget* window) {
    QBackingStore* store = window->backingStore();
    if (!store)
        std::abort();
    const QRegion region(QRect(0, 0, 16, 16));
    for (int i = 0; i < 100; ++i)
        store->flush(region);
    constexpr int kFlushes = 1000;
    const long long news0 = NewCount(), mallocs0 = MallocCount();
    for (int i = 0; i < kFlushes; ++i)
        store->flush(region);
    return {double(NewCount() - news0) / kFlushes, double(MallocCount() - mallocs0) / kFlushes};
}

} // namespace bench
