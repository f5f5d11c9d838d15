/* The kernel's atomic_t with the kernel's ordering for each operation. */
#ifndef KAPI_LINUX_ATOMIC_H
#define KAPI_LINUX_ATOMIC_H

#include <linux/compiler.h>
#include <linux/types.h>

typedef struct {
	int counter;
} atomic_t;

static inline int atomic_read(const atomic_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}

/* No ordering, as the kernel's void atomics. */
static inline void atomic_inc(atomic_t *v)
{
	__atomic_fetch_add(&v->counter, 1, __ATOMIC_RELAXED);
}

/* Value-returning atomics are fully ordered. */
static inline int atomic_inc_return(atomic_t *v)
{
	return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST);
}

/* Decrements unless that goes below 0; returns old - 1 either way. */
static inline int atomic_dec_if_positive(atomic_t *v)
{
	int old = atomic_read(v);
	int dec;

	do {
		dec = old - 1;
		if (dec < 0)
			break;
	} while (!__atomic_compare_exchange_n(&v->counter, &old, dec, false,
					      __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return dec;
}

#endif
