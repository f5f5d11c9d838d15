/*
 * The test side of the user-space kernel layer: loads a module built against
 * it, writes and reads its parameters, reads its log, calls the hooks it
 * registered, and lays out the task and run-queue records it reads.
 */
#ifndef KERNEL_API_HOST_H
#define KERNEL_API_HOST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;

/* Loads the module and returns what its init function returns. */
int kapi_module_load(const char *path);
/* Calls the module's exit function, unloads it and forgets its parameters. */
void kapi_module_unload(void);
/* A symbol the loaded module exports to other kernel code, or NULL. */
void *kapi_module_symbol(const char *name);

/* As writing and reading /sys/module/<module>/parameters/<name>. */
int kapi_param_write(const char *name, const char *text);
/* Fills a page-sized buffer; returns the length, or -ENOENT. */
int kapi_param_read(const char *name, char *page);
/* Permission bits of a parameter, or -ENOENT. */
int kapi_param_perm(const char *name);
/* The name of the index-th registered parameter; NULL past the last. */
const char *kapi_param_name(int index);

/* Every printk line since the last clear, each as "<level>text". */
const char *kapi_log(void);
void kapi_log_clear(void);

/* The callbacks the module registered; null where none is. */
struct kapi_hooks {
	void (*binder_pass)(uint64_t len, const void *data, int render);
	bool (*is_task)(struct task_struct *task, int flags);
	void (*task_switch)(uint8_t type, int cpu, struct task_struct *task,
			    uint64_t time);
	int (*claim_on_cpu)(int cpu);
	int (*claims)(void);
	int (*select_path)(struct task_struct *first,
			   struct task_struct *second, int cpu);
	long (*cpu_util)(long util, int cpu, struct task_struct *task,
			 int other);
	int (*fps_check)(void);
};
const struct kapi_hooks *kapi_registered_hooks(void);
/* What the module published as the frame-rate check switch. */
unsigned int *kapi_boost_tl(void);

#define KAPI_TASK_FIELDS 11
#define KAPI_RQ_FIELDS 2
#define KAPI_CPUS 32

/*
 * Byte offsets, from the record's address, of the task fields (by the index
 * qvchain_get_task_struct_offset() takes; -1 where there is none) and of the
 * run-queue fields. Applies to records created afterwards.
 */
struct kapi_layout {
	int task[KAPI_TASK_FIELDS];
	int rq[KAPI_RQ_FIELDS];
};
void kapi_set_layout(const struct kapi_layout *layout);
const struct kapi_layout *kapi_default_layout(void);

/*
 * A task of pid and tgid whose thread-group leader is leader (itself when
 * null), running on cpu: chain id, mark, claimed and inherit 0, released-on
 * CPU -1, process flags 0.
 */
struct task_struct *kapi_task_create(int32_t pid, int32_t tgid,
				     struct task_struct *leader, int cpu);
void kapi_task_destroy(struct task_struct *task);
void *kapi_task_field(struct task_struct *task, int index);
void kapi_set_process_flags(struct task_struct *task, unsigned int flags);
/* The task `current` names on the calling thread. */
void kapi_set_running_task(struct task_struct *task);

/* Sets the clock (ns) and the utilization base of a CPU's run queue. */
void kapi_rq_set(int cpu, uint64_t clock, uint64_t util);

#ifdef __cplusplus
}
#endif

#endif
