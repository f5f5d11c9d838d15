/* Stands for the Linux kernel's module interfaces and the phone kernel's scheduler hooks; backed here by dlopen, compiler atomics and plain memory in user space. */
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/moduleparam.h>
#include <linux/qvc_hooks.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>

#include "kernel_api_host.h"

/* Capacity of params[]; a seventeenth registration aborts. */
#define MAX_PARAMS 16

/* Per thread, so each test thread can have its own current task; it starts null on every thread. */
__thread struct task_struct *kapi_running_task;
/* Not set here; kapi_boost_tl() returns whatever pointer has been stored, null until then. */
unsigned int *qvc_boost_tl;

/* Filled by the qvc_*_cb registrars and zeroed by qvc_exit_module; a null member means that hook
   is not registered. */
static struct kapi_hooks hooks;

/* Fields at scattered offsets, so that a module reading a field anywhere
 * but where the offsets say reads the wrong one. */
#define DEFAULT_LAYOUT { \
	.task = { -1, -1, 100, 104, 16, -1, 40, 24, 56, 60, 33 }, \
	.rq = { 8, 24 }, \
}
static const struct kapi_layout default_layout = DEFAULT_LAYOUT;
/* The layout in force, read by the offset queries, kapi_task_create and kapi_rq_set;
   default_layout stays unchanged so tests can restore it. */
static struct kapi_layout layout = DEFAULT_LAYOUT;

struct rq {
	/* Raw bytes reached only through layout.rq offsets; the alignment lets 8-byte fields at
	   multiples of 8 load whole. */
	unsigned char fields[32] __attribute__((aligned(8)));
};
static struct rq run_queues[KAPI_CPUS];

/* A task record and its own process record. */
struct task_record {
	struct task_struct task;
	struct signal_struct process;
};

static const struct kernel_param *params[MAX_PARAMS];
static int param_count;
static void *module_handle;

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
/* Grows with each printk and is freed only by kapi_log_clear; log_length does not count the
   terminating NUL. */
static char *log_text;
static size_t log_length;

static void abort_on_misuse(const char *what, int value)
{
	fprintf(stderr, "kernel_api: %s (%d)\n", what, value);
	/* Misuse ends the process at once, so a bad index or call fails the test where it happens. */
	abort();
}

void qvc_binder_pass_cb(qvc_binder_pass_fn cb) { hooks.binder_pass = cb; }
void is_qvc_task_cb(qvc_is_task_fn cb) { hooks.is_task = cb; }
void qvc_task_switch_cb(qvc_task_switch_fn cb) { hooks.task_switch = cb; }
void qvc_get_claim_on_cpu_cb(qvc_claim_on_cpu_fn cb) { hooks.claim_on_cpu = cb; }
void qvc_get_claims_cb(qvc_claims_fn cb) { hooks.claims = cb; }
void qvc_select_path_cb(qvc_select_path_fn cb) { hooks.select_path = cb; }
void qvc_cpu_util_cb(qvc_cpu_util_fn cb) { hooks.cpu_util = cb; }
void qvc_fps_check_cb(qvc_fps_check_fn cb) { hooks.fps_check = cb; }

void qvc_exit_module(void)
{
	/* Unregisters every hook at once. */
	memset(&hooks, 0, sizeof(hooks));
}

const struct kapi_hooks *kapi_registered_hooks(void)
{
	return &hooks;
}

unsigned int *kapi_boost_tl(void)
{
	return qvc_boost_tl;
}

/* A CPU number outside the run queues is a fault of the caller. */
struct rq *qvc_cpu_rq(int cpu)
{
	/* Valid CPUs are 0..31. */
	if (cpu < 0 || cpu >= KAPI_CPUS)
		abort_on_misuse("run queue of a CPU that does not exist", cpu);
	return &run_queues[cpu];
}

struct rq *qvc_task_rq(struct task_struct *task)
{
	/* The run queue is chosen by task->cpu, set when the task was created. */
	return qvc_cpu_rq(task->cpu);
}

int qvchain_get_rq_offset(int index)
{
	if (index < 0 || index >= KAPI_RQ_FIELDS)
		abort_on_misuse("run-queue field that does not exist", index);
	return layout.rq[index];
}

int qvchain_get_task_struct_offset(int index)
{
	/* In the default layout indices 0, 1 and 5 have no field (-1), so asking for them aborts. */
	if (index < 0 || index >= KAPI_TASK_FIELDS || layout.task[index] < 0)
		abort_on_misuse("task field that does not exist", index);
	return layout.task[index];
}

const struct kapi_layout *kapi_default_layout(void)
{
	return &default_layout;
}

void kapi_set_layout(const struct kapi_layout *next)
{
	/* A task offset must point into fields and leave 8 bytes before the record ends; -1 skips the
	   check. */
	const int first = offsetof(struct task_struct, fields);
	int i;

	for (i = 0; i < KAPI_TASK_FIELDS; i++)
		if (next->task[i] >= 0 && (next->task[i] < first ||
		    next->task[i] + 8 > (int)sizeof(struct task_struct)))
			abort_on_misuse("task field outside the record", i);
	/* Run-queue offsets have no -1 exception; with 32 bytes, 24 is the largest one accepted. */
	for (i = 0; i < KAPI_RQ_FIELDS; i++)
		if (next->rq[i] < 0 || next->rq[i] + 8 > (int)sizeof(struct rq))
			abort_on_misuse("run-queue field outside the record", i);
	/* Everything is checked before assignment, so a call that aborts changes nothing; records
	   created earlier keep their bytes at the old offsets. */
	layout = *next;
}

void *kapi_task_field(struct task_struct *task, int index)
{
	return (char *)task + qvchain_get_task_struct_offset(index);
}

struct task_struct *kapi_task_create(int32_t pid, int32_t tgid,
				     struct task_struct *leader, int cpu)
{
	/* calloc zeroes the record, which gives every field not written below its starting value of 0. */
	struct task_record *record = calloc(1, sizeof(*record));
	struct task_struct *task = &record->task;
	int32_t none = -1;

	task->signal = &record->process;
	task->cpu = cpu;
	/* With no leader given, the task leads its own group. */
	if (!leader)
		leader = task;
	/* memcpy is used because offsets such as 33 need not suit the type's alignment. */
	memcpy(kapi_task_field(task, 2), &pid, sizeof(pid));
	memcpy(kapi_task_field(task, 3), &tgid, sizeof(tgid));
	memcpy(kapi_task_field(task, 4), &leader, sizeof(leader));
	memcpy(kapi_task_field(task, 9), &none, sizeof(none));
	return task;
}

void kapi_task_destroy(struct task_struct *task)
{
	/* task is the first member of task_record, so its address is the block calloc returned, and
	   freeing it frees the process record too. */
	free(task);
}

void kapi_set_process_flags(struct task_struct *task, unsigned int flags)
{
	/* signal points at the process record inside the same allocation. */
	task->signal->flags = flags;
}

void kapi_set_running_task(struct task_struct *task)
{
	kapi_running_task = task;
}

void kapi_rq_set(int cpu, uint64_t clock, uint64_t util)
{
	struct rq *rq = qvc_cpu_rq(cpu);

	/* Relaxed atomic stores, so a module reading the run queue from another thread sees whole
	   values; the offsets come from the current layout. */
	__atomic_store_n((uint64_t *)(rq->fields + layout.rq[0]), clock,
			 __ATOMIC_RELAXED);
	__atomic_store_n((uint64_t *)(rq->fields + layout.rq[1]), util,
			 __ATOMIC_RELAXED);
}

int printk(const char *fmt, ...)
{
	char line[1024];
	/* A message without a level prefix gets level 4. */
	char level = '4';
	va_list args;
	int length;

	/* A format starting with KERN_SOH and a level character, as pr_info builds, has both bytes
	   stripped and the level kept. */
	if (fmt[0] == KERN_SOH[0] && fmt[1]) {
		level = fmt[1];
		fmt += 2;
	}
	va_start(args, fmt);
	/* A line longer than 1023 characters is cut short in line, while length still reports the full
	   formatted length, as vsnprintf returns it. */
	length = vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);

	pthread_mutex_lock(&log_lock);
	/* The 4 extra bytes hold '<', the level, '>' and the NUL that sprintf writes. */
	log_text = realloc(log_text, log_length + strlen(line) + 4);
	/* sprintf's count leaves out the NUL, so the next line overwrites it. */
	log_length += sprintf(log_text + log_length, "<%c>%s", level, line);
	pthread_mutex_unlock(&log_lock);
	return length;
}

const char *kapi_log(void)
{
	/* The pointer is read without the lock and stays valid only until the next printk or
	   kapi_log_clear, either of which may move or free the buffer. */
	return log_text ? log_text : "";
}

void kapi_log_clear(void)
{
	pthread_mutex_lock(&log_lock);
	free(log_text);
	log_text = NULL;
	log_length = 0;
	pthread_mutex_unlock(&log_lock);
}

/*
 * As the kernel's vsscanf: white space in the format skips any white space
 * in the text, "%u" skips leading white space and then wants a decimal
 * digit, and its value is kept in 32 bits.
 */
int kapi_sscanf(const char *str, const char *fmt, ...)
{
	va_list args;
	int converted = 0;

	va_start(args, fmt);
	while (*fmt) {
		/* A run of white space in the format matches any amount in the text, including none. */
		if (isspace((unsigned char)*fmt)) {
			while (isspace((unsigned char)*fmt))
				fmt++;
			while (isspace((unsigned char)*str))
				str++;
		} else if (fmt[0] == '%' && fmt[1] == 'u') {
			unsigned long long value = 0;

			while (isspace((unsigned char)*str))
				str++;
			/* A non-digit such as '-' or '+' stops the scan, and earlier conversions still count:
			   "12 -5" with "%u %u" returns 1. */
			if (!isdigit((unsigned char)*str))
				break;
			/* Accumulates in 64 bits and then keeps the low 32, so "4294967297" stores 1. */
			while (isdigit((unsigned char)*str))
				value = value * 10 + (*str++ - '0');
			*va_arg(args, unsigned int *) = (unsigned int)value;
			converted++;
			fmt += 2;
		} else if (*fmt == '%') {
			abort_on_misuse("conversion this sscanf does not know", fmt[1]);
		} else if (*fmt++ != *str++) {
			break;
		}
	}
	va_end(args);
	return converted;
}

/*
 * As the kernel's kstrtouint: an optional '+', a number in base 10, 16
 * ("0x") or 8 (leading 0), an optional newline, nothing else.
 */
static int param_set_uint(const char *val, const struct kernel_param *kp)
{
	const char *digits = val[0] == '+' ? val + 1 : val;
	unsigned long long value;
	char *end;

	/* The digit test also rejects leading white space and a sign, both of which strtoull would
	   otherwise accept. */
	if (!isdigit((unsigned char)digits[0]))
		return -EINVAL;
	errno = 0;
	/* Base 0 lets strtoull read "0x1f" as 31 and "017" as 15. */
	value = strtoull(digits, &end, 0);
	/* Only a single trailing newline may follow: "5\n" is accepted, while "5 " and "5\n\n" are
	   not. */
	if (end == digits || (*end && strcmp(end, "\n")))
		return -EINVAL;
	/* Out-of-range text such as "4294967296" gives -ERANGE and leaves the parameter unchanged. */
	if (errno == ERANGE || value > UINT_MAX)
		return -ERANGE;
	*(unsigned int *)kp->arg = (unsigned int)value;
	return 0;
}

static int param_get_uint(char *buffer, const struct kernel_param *kp)
{
	/* Writes the value and a newline, such as "42\n", and returns its length, 3. */
	return snprintf(buffer, PAGE_SIZE, "%u\n", *(unsigned int *)kp->arg);
}

const struct kernel_param_ops param_ops_uint = {
	.set = param_set_uint,
	.get = param_get_uint,
};

void kapi_register_param(const struct kernel_param *kp)
{
	if (param_count == MAX_PARAMS)
		abort_on_misuse("too many module parameters", param_count);
	/* Registration order gives the index that kapi_param_name uses; the constructors run during
	   dlopen. */
	params[param_count++] = kp;
}

static const struct kernel_param *find_param(const char *name)
{
	int i;

	/* The first match wins, so a later duplicate name is never reached. */
	for (i = 0; i < param_count; i++)
		if (!strcmp(params[i]->name, name))
			return params[i];
	return NULL;
}

int kapi_param_write(const char *name, const char *text)
{
	const struct kernel_param *kp = find_param(name);

	return kp ? kp->ops->set(text, kp) : -ENOENT;
}

int kapi_param_read(const char *name, char *page)
{
	const struct kernel_param *kp = find_param(name);

	return kp ? kp->ops->get(page, kp) : -ENOENT;
}

int kapi_param_perm(const char *name)
{
	const struct kernel_param *kp = find_param(name);

	return kp ? kp->perm : -ENOENT;
}

const char *kapi_param_name(int index)
{
	return index >= 0 && index < param_count ? params[index]->name : NULL;
}

int kapi_module_load(const char *path)
{
	int (*init)(void);
	int result;

	/* Only one module may be loaded at a time. */
	if (module_handle)
		abort_on_misuse("a module is already loaded", 0);
	/* Reset before dlopen, because the module's parameter constructors run during dlopen and must
	   register from index 0. */
	param_count = 0;
	/* RTLD_NOW resolves every undefined symbol at load, so a missing kernel function fails here;
	   RTLD_LOCAL keeps the module's symbols out of the global namespace, so only
	   kapi_module_symbol reaches them. */
	module_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!module_handle) {
		fprintf(stderr, "kernel_api: %s\n", dlerror());
		/* Any dlopen failure is reported as -ENOENT. */
		return -ENOENT;
	}
	/* module_init aliases the module's init function to this name. */
	init = (int (*)(void))dlsym(module_handle, "kapi_module_init");
	if (!init)
		abort_on_misuse("module without an init function", 0);
	result = init();
	/* A nonzero init result unloads the module and drops its parameters, so another load may
	   follow. */
	if (result) {
		dlclose(module_handle);
		module_handle = NULL;
		param_count = 0;
	}
	return result;
}

void *kapi_module_symbol(const char *name)
{
	return module_handle ? dlsym(module_handle, name) : NULL;
}

void kapi_module_unload(void)
{
	void (*exit_fn)(void);

	if (!module_handle)
		return;
	/* The exit function is optional: without module_exit there is no such symbol. */
	exit_fn = (void (*)(void))dlsym(module_handle, "kapi_module_exit");
	if (exit_fn)
		exit_fn();
	dlclose(module_handle);
	module_handle = NULL;
	/* The registered parameters live in the unloaded library, so the list is emptied. */
	param_count = 0;
}
