/* A task's process-wide record, reduced to its flags. */
#ifndef KAPI_LINUX_SCHED_SIGNAL_H
#define KAPI_LINUX_SCHED_SIGNAL_H

#include <linux/sched.h>

struct signal_struct {
	unsigned int flags;
};

#endif
