/*
 * Task records of user space: the process record and the CPU whose run
 * queue qvc_task_rq() answers with, then room for the fields the hooks reach
 * by offset (kapi_set_layout() places them).
 */
#ifndef KAPI_LINUX_SCHED_H
#define KAPI_LINUX_SCHED_H

#include <linux/types.h>

#define KAPI_TASK_FIELD_BYTES 112

struct signal_struct;

struct task_struct {
	struct signal_struct *signal;
	int cpu;
	unsigned char fields[KAPI_TASK_FIELD_BYTES] __attribute__((aligned(8)));
};

/* The running task of this thread, set with kapi_set_running_task(). */
extern __thread struct task_struct *kapi_running_task;
#define current kapi_running_task

#endif
