#pragma once
// Heap allocations made so far by the program (linked with AllocationCounter.cpp).

namespace bench {

// Calls of operator new, any form.
long long NewCount();
// Calls of the C allocator (malloc, calloc, realloc, the aligned forms);
// 0 under AddressSanitizer, which owns the C allocator.
long long MallocCount();

} // namespace bench
