/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Stands for the phone kernel's scheduler hooks of the task-chain boost
 * module; backed here by the qvc_hooks module (kernel) or the kernel_api
 * library (user space).
 */
#ifndef _LINUX_QVC_HOOKS_H
#define _LINUX_QVC_HOOKS_H

#include <linux/sched.h>
#include <linux/types.h>

struct rq;

typedef void (*qvc_binder_pass_fn)(u64 len, const void *data, int render);
typedef bool (*qvc_is_task_fn)(struct task_struct *task, int flags);
typedef void (*qvc_task_switch_fn)(u8 type, int cpu, struct task_struct *task,
				   u64 time);
typedef int (*qvc_claim_on_cpu_fn)(int cpu);
typedef int (*qvc_claims_fn)(void);
typedef int (*qvc_select_path_fn)(struct task_struct *first,
				  struct task_struct *second, int cpu);
typedef long (*qvc_cpu_util_fn)(long util, int cpu, struct task_struct *task,
				int other);
typedef int (*qvc_fps_check_fn)(void);

void qvc_binder_pass_cb(qvc_binder_pass_fn cb);
void is_qvc_task_cb(qvc_is_task_fn cb);
void qvc_task_switch_cb(qvc_task_switch_fn cb);
void qvc_get_claim_on_cpu_cb(qvc_claim_on_cpu_fn cb);
void qvc_get_claims_cb(qvc_claims_fn cb);
void qvc_select_path_cb(qvc_select_path_fn cb);
void qvc_cpu_util_cb(qvc_cpu_util_fn cb);
void qvc_fps_check_cb(qvc_fps_check_fn cb);

/* Unregisters every callback. */
void qvc_exit_module(void);

struct rq *qvc_cpu_rq(int cpu);
struct rq *qvc_task_rq(struct task_struct *task);

/* Byte offsets of fields inside a run queue and a task, by index. */
int qvchain_get_rq_offset(int index);
int qvchain_get_task_struct_offset(int index);

/* Where the scheduler reads the frame-rate check switch from. */
extern unsigned int *qvc_boost_tl;

#if defined(__KERNEL__) && !defined(QVC_HOOKS_PROVIDER)
/*
 * This kernel's task_struct lacks the fields the hooks reach by offset, so
 * the hooks run on task records of the qvc_hooks module, and the running
 * task a callback sees is the record that module is driving.
 */
struct task_struct *qvc_running_task(void);
#undef current
#define current qvc_running_task()
#endif

#endif /* _LINUX_QVC_HOOKS_H */
