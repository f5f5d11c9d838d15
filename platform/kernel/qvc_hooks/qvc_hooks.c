// SPDX-License-Identifier: GPL-2.0
/*
 * Stands for the phone kernel's scheduler hooks of the task-chain boost
 * module; backed here by this module, which exports the hooks, keeps the
 * registered callbacks and calls them on commands written to its "drive"
 * parameter, over task and run-queue records of its own (this kernel's
 * task_struct has no room for the fields the hooks reach by offset).
 *
 * Commands (reading "drive" gives the last result, "none" where no
 * callback is registered):
 *   rq <cpu> <clock ns> <util>         set a run queue
 *   task <n> <pid> <tgid> <leader n> <cpu>
 *   run <n>                             the running task
 *   binder <render> <data>              transaction data, as text
 *   switch <type> <cpu> <n> <time ns>
 *   is <n> <flags> | claim <cpu> | claims | path <n> <n> <cpu>
 *   util <util> <cpu> <n> <other cpu> | fps | boosttl
 */
#define QVC_HOOKS_PROVIDER
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/qvc_hooks.h>

// Task slots are addressed by the command index n, from 0 to 7; cpu numbers in commands must lie
// in 0 to 31.
#define NR_TASKS	8
#define NR_CPUS_HOOKED	32
#define RESULT_LEN	32

// The task field must stay first: offsets for indexes 2 to 4 are taken within task_struct and
// those for 6 to 10 within hooked_task, and both are read from the same task pointer handed to
// callbacks.
struct hooked_task {
	struct task_struct task;
	int cpu;
	s64 chain_id;
	u64 clock_base;
	s32 claimed;
	s32 released_cpu;
	u8 inherit;
};

// Handed to callbacks as a struct rq pointer; they reach clock and util only through
// qvchain_get_rq_offset.
struct hooked_rq {
	u64 clock;
	u64 util;
};

// Each field is written by its register function and read by CALL or CALL_VOID; a null field means
// no callback is registered.
static struct {
	qvc_binder_pass_fn binder_pass;
	qvc_is_task_fn is_task;
	qvc_task_switch_fn task_switch;
	qvc_claim_on_cpu_fn claim_on_cpu;
	qvc_claims_fn claims;
	qvc_select_path_fn select_path;
	qvc_cpu_util_fn cpu_util;
	qvc_fps_check_fn fps_check;
} hooks;

// Filled lazily by set_task and freed at module exit; unset slots stay null.
static struct hooked_task *tasks[NR_TASKS];
// One zeroed record allocated at init; set_task points every task record's signal at it.
static struct signal_struct *process;
static struct hooked_rq run_queues[NR_CPUS_HOOKED];
// Index of the task qvc_running_task returns; -1 until the first accepted "run" command, and
// "binder" is refused while it is -1.
static int running = -1;
// Text that reading "drive" returns; only a command that is accepted overwrites it, so a rejected
// one leaves the previous result.
static char result[RESULT_LEN] = "none";

unsigned int *qvc_boost_tl;
EXPORT_SYMBOL(qvc_boost_tl);

// WRITE_ONCE pairs with the READ_ONCE in CALL; registering null removes that one callback.
#define DEFINE_REGISTER(fn, field, type)		\
	void fn(type cb)				\
	{						\
		WRITE_ONCE(hooks.field, cb);		\
	}						\
	EXPORT_SYMBOL(fn)

DEFINE_REGISTER(qvc_binder_pass_cb, binder_pass, qvc_binder_pass_fn);
DEFINE_REGISTER(is_qvc_task_cb, is_task, qvc_is_task_fn);
DEFINE_REGISTER(qvc_task_switch_cb, task_switch, qvc_task_switch_fn);
DEFINE_REGISTER(qvc_get_claim_on_cpu_cb, claim_on_cpu, qvc_claim_on_cpu_fn);
DEFINE_REGISTER(qvc_get_claims_cb, claims, qvc_claims_fn);
DEFINE_REGISTER(qvc_select_path_cb, select_path, qvc_select_path_fn);
DEFINE_REGISTER(qvc_cpu_util_cb, cpu_util, qvc_cpu_util_fn);
DEFINE_REGISTER(qvc_fps_check_cb, fps_check, qvc_fps_check_fn);

void qvc_exit_module(void)
{
	// Clearing happens before synchronize_rcu, so once it returns no reader can still hold an old
	// pointer and no callback is still running.
	memset(&hooks, 0, sizeof(hooks));
	/* Callbacks run under rcu_read_lock(): none is still running after. */
	synchronize_rcu();
}
EXPORT_SYMBOL(qvc_exit_module);

struct rq *qvc_cpu_rq(int cpu)
{
	// An out-of-range cpu warns and falls back to run queue 0, so callers always get a valid
	// record.
	if (WARN_ON(cpu < 0 || cpu >= NR_CPUS_HOOKED))
		cpu = 0;
	return (struct rq *)&run_queues[cpu];
}
EXPORT_SYMBOL(qvc_cpu_rq);

struct rq *qvc_task_rq(struct task_struct *task)
{
	// Valid only for task pointers made by set_task, since container_of assumes the task is
	// embedded in a hooked_task.
	return qvc_cpu_rq(container_of(task, struct hooked_task, task)->cpu);
}
EXPORT_SYMBOL(qvc_task_rq);

int qvchain_get_rq_offset(int index)
{
	// Index 0 gives the clock offset and any nonzero index gives the util offset.
	return index ? offsetof(struct hooked_rq, util) :
		       offsetof(struct hooked_rq, clock);
}
EXPORT_SYMBOL(qvchain_get_rq_offset);

int qvchain_get_task_struct_offset(int index)
{
	switch (index) {
	case 2:
		return offsetof(struct task_struct, pid);
	case 3:
		return offsetof(struct task_struct, tgid);
	case 4:
		return offsetof(struct task_struct, group_leader);
	case 6:
		return offsetof(struct hooked_task, chain_id);
	case 7:
		return offsetof(struct hooked_task, clock_base);
	case 8:
		return offsetof(struct hooked_task, claimed);
	case 9:
		return offsetof(struct hooked_task, released_cpu);
	case 10:
		return offsetof(struct hooked_task, inherit);
	}
	// An unknown index warns and yields the chain_id offset, so a read through it still lands
	// inside the record.
	WARN(1, "qvc_hooks: no task field %d\n", index);
	return offsetof(struct hooked_task, chain_id);
}
EXPORT_SYMBOL(qvchain_get_task_struct_offset);

struct task_struct *qvc_running_task(void)
{
	return running < 0 ? NULL : &tasks[running]->task;
}
EXPORT_SYMBOL(qvc_running_task);

static struct task_struct *task_at(int n)
{
	// Rejects out-of-range and never-set slots; the commands use the null result to refuse unknown
	// task indexes.
	if (n < 0 || n >= NR_TASKS || !tasks[n])
		return NULL;
	return &tasks[n]->task;
}

static int set_task(int n, int pid, int tgid, int leader, int cpu)
{
	struct hooked_task *task;

	if (n < 0 || n >= NR_TASKS || leader < 0 || leader >= NR_TASKS ||
	    cpu < 0 || cpu >= NR_CPUS_HOOKED)
		return -EINVAL;
	// A repeated "task" for the same n reuses the record: pid, tgid, signal, leader, cpu and
	// released_cpu are rewritten, while chain_id, clock_base, claimed and inherit keep their
	// values.
	if (!tasks[n]) {
		tasks[n] = kzalloc(sizeof(*tasks[n]), GFP_KERNEL);
		if (!tasks[n])
			return -ENOMEM;
	}
	task = tasks[n];
	task->task.pid = pid;
	task->task.tgid = tgid;
	task->task.signal = process;
	// A leader slot that is not set yet makes the task its own group leader; "task 1 200 200 5 0"
	// with slot 5 empty gives task 1 itself as leader.
	task->task.group_leader = task_at(leader) ?: &task->task;
	task->cpu = cpu;
	task->released_cpu = -1;
	return 0;
}

// The callback runs inside an RCU read section that qvc_exit_module waits out; its return is cast
// to long and printed, so an is_task returning true gives "1" and an unregistered one gives
// "none".
#define CALL(field, ...)						\
	({								\
		typeof(hooks.field) cb;					\
		long value = 0;						\
		rcu_read_lock();					\
		cb = READ_ONCE(hooks.field);				\
		if (cb)							\
			value = (long)cb(__VA_ARGS__);			\
		rcu_read_unlock();					\
		cb ? snprintf(result, RESULT_LEN, "%ld", value) :	\
		     snprintf(result, RESULT_LEN, "none");		\
	})

#define CALL_VOID(field, ...)						\
	({								\
		typeof(hooks.field) cb;					\
		rcu_read_lock();					\
		cb = READ_ONCE(hooks.field);				\
		if (cb)							\
			cb(__VA_ARGS__);				\
		rcu_read_unlock();					\
		snprintf(result, RESULT_LEN, cb ? "done" : "none");	\
	})

// A command is accepted only when its name matches and every argument parses and checks out;
// anything else returns -EINVAL, except "task", which passes on set_task's own error.
static int drive_command(const char *cmd, const char *args)
{
	char data[64];
	long util;
	unsigned long long clock, value;
	int a, b, c, d, e;

	if (!strcmp(cmd, "rq") &&
	    sscanf(args, "%d %llu %llu", &a, &clock, &value) == 3 &&
	    a >= 0 && a < NR_CPUS_HOOKED) {
		// "rq 3 5000 200" sets run queue 3 to clock 5000 and util 200.
		run_queues[a].clock = clock;
		run_queues[a].util = value;
		snprintf(result, RESULT_LEN, "done");
	} else if (!strcmp(cmd, "task") &&
		   sscanf(args, "%d %d %d %d %d", &a, &b, &c, &d, &e) == 5) {
		int err = set_task(a, b, c, d, e);

		if (err)
			return err;
		snprintf(result, RESULT_LEN, "done");
	} else if (!strcmp(cmd, "run") && sscanf(args, "%d", &a) == 1 &&
		   task_at(a)) {
		running = a;
		snprintf(result, RESULT_LEN, "done");
	} else if (!strcmp(cmd, "binder") && running >= 0 &&
		   sscanf(args, "%d %63s", &a, data) == 2) {
		// %63s stops at whitespace, so data is a single word of up to 63 characters, and its
		// length is passed without the terminator.
		CALL_VOID(binder_pass, strlen(data), data, a);
	} else if (!strcmp(cmd, "switch") &&
		   sscanf(args, "%d %d %d %llu", &a, &b, &c, &clock) == 4 &&
		   task_at(c)) {
		CALL_VOID(task_switch, a, b, task_at(c), clock);
	} else if (!strcmp(cmd, "is") && sscanf(args, "%d %d", &a, &b) == 2 &&
		   task_at(a)) {
		CALL(is_task, task_at(a), b);
	} else if (!strcmp(cmd, "claim") && sscanf(args, "%d", &a) == 1) {
		// The cpu is passed to the callback unchecked.
		CALL(claim_on_cpu, a);
	} else if (!strcmp(cmd, "claims")) {
		CALL(claims);
	} else if (!strcmp(cmd, "path") &&
		   sscanf(args, "%d %d %d", &a, &b, &c) == 3 && task_at(a) &&
		   task_at(b)) {
		CALL(select_path, task_at(a), task_at(b), c);
	} else if (!strcmp(cmd, "util") &&
		   sscanf(args, "%ld %d %d %d", &util, &a, &b, &c) == 4 &&
		   task_at(b)) {
		CALL(cpu_util, util, a, task_at(b), c);
	} else if (!strcmp(cmd, "fps")) {
		CALL(fps_check);
	} else if (!strcmp(cmd, "boosttl")) {
		// Another module sets this pointer; until it does, the result is "none".
		unsigned int *boost_tl = READ_ONCE(qvc_boost_tl);

		if (boost_tl)
			snprintf(result, RESULT_LEN, "%u", *boost_tl);
		else
			snprintf(result, RESULT_LEN, "none");
	} else {
		return -EINVAL;
	}
	return 0;
}

static int drive_store(const char *buf, const struct kernel_param *kp)
{
	char cmd[16];
	int skip;

	// %n is not counted in the return and stores the offset past the whitespace after the name, so
	// "run 2\n" gives cmd "run" and skip 4.
	if (sscanf(buf, "%15s %n", cmd, &skip) != 1)
		return -EINVAL;
	return drive_command(cmd, buf + skip);
}

static int drive_show(char *buf, const struct kernel_param *kp)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", result);
}

static const struct kernel_param_ops drive_ops = {
	.set = drive_store,
	.get = drive_show,
};
// Mode 0644 lets only root write commands while anyone can read the result.
module_param_cb(drive, &drive_ops, NULL, 0644);

static int __init qvc_hooks_init(void)
{
	// Every task record points at this allocation, so the module refuses to load without it.
	process = kzalloc(sizeof(*process), GFP_KERNEL);
	return process ? 0 : -ENOMEM;
}

static void __exit qvc_hooks_exit(void)
{
	int n;

	// Slots never set are null, and kfree ignores null.
	for (n = 0; n < NR_TASKS; n++)
		kfree(tasks[n]);
	kfree(process);
}

module_init(qvc_hooks_init);
module_exit(qvc_hooks_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Task-chain boost scheduler hooks, driven on command");
