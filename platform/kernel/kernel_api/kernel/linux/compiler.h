/*
 * Marked racy accesses: whole loads and stores that the compiler neither
 * tears nor merges, as the kernel's READ_ONCE and WRITE_ONCE.
 */
#ifndef KAPI_LINUX_COMPILER_H
#define KAPI_LINUX_COMPILER_H

#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#endif
