// SPDX-License-Identifier: GPL-2.0
/*
 * Task-chain boost: marks the tasks that send the user interface's tagged
 * binder transactions as a chain, counts per CPU the chain tasks running
 * there, keeps a frame-rate check from the render transactions, and answers
 * the scheduler's questions about them through its hooks.
 */
#include <linux/atomic.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/types.h>
#include <linux/version.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 11, 0)
#include <linux/sched/signal.h>
#endif
#include <linux/qvc_hooks.h>

#define QVC_NSEC_PER_SEC	1000000000U
#define QVC_NSEC_PER_MSEC	1000000U
#define QVC_MAX_LATEST_MS	(U32_MAX / QVC_NSEC_PER_MSEC)

/* Flags of the chain test */
#define QVC_TEST_AGE		1
#define QVC_TEST_RING_OWNER	2
#define QVC_TEST_SHORT_WINDOW	4

/* Marking types kept in the chain ring */
#define QVC_TYPE_RENDER		2

/* Events of the task-switch hook */
#define QVC_SWITCH_OUT		0
#define QVC_SWITCH_IN		1

/* Placement hints */
#define QVC_PATH_CLAIMED	-1
#define QVC_PATH_NONE		-2
#define QVC_PATH_RELEASED	-3
#define QVC_PATH_INHERIT	-4

/* Field indexes of qvchain_get_task_struct_offset() */
#define QVC_TASK_PID		2
#define QVC_TASK_TGID		3
#define QVC_TASK_LEADER		4
#define QVC_TASK_CHAIN_ID	6
#define QVC_TASK_MARK		7
#define QVC_TASK_CLAIMED	8
#define QVC_TASK_RELEASED_CPU	9
#define QVC_TASK_INHERIT	10

/* Field indexes of qvchain_get_rq_offset() */
#define QVC_RQ_CLOCK		0
#define QVC_RQ_UTIL		1

#define UX_RING_LEN		18
#define FPS_RING_LEN		60
#define CLAIM_CPUS		32
#define MASK_CPUS		8
#define RELEASE_WINDOW_NS	16000000ULL
#define INHERIT_WINDOW_NS	15999999ULL
#define UTIL_MAX		1024

/* The first bytes of the transactions that mark a chain task */
static const char qvc_tag[8] = { 'Q', 'V', 'C', 'H', 'A', 'I', 'N', ':' };

static unsigned int fps = 60;
static unsigned int latest_ms = 100;
static unsigned int chain_on = 1;
static unsigned int boost_tl = 1;
static unsigned int boost_sample_time = 1;
static unsigned int boost;

static u32 onefps_nano = QVC_NSEC_PER_SEC / 60 + 1;
static u32 latest_threshold = 100 * QVC_NSEC_PER_MSEC;

struct ux_entry {
	s32 pid;
	s32 tgid;
	s32 type;
};

static struct {
	atomic_t counter;
	struct ux_entry ring[UX_RING_LEN];
} ux_chain;

static u64 fpstag[FPS_RING_LEN];
static s32 tail;
static u8 fpspass;
static u64 render_base;

struct cpu_claim {
	atomic_t claims;
	struct task_struct *last;
	u64 release_time;
};

static struct cpu_claim claim_store[CLAIM_CPUS];

static u64 ux_realm_util;
static u64 ux_realm_claim_util;

#define TASK_FIELD(task, index, type) \
	(*(type *)((char *)(task) + qvchain_get_task_struct_offset(index)))
#define RQ_FIELD(rq, index) \
	(*(u64 *)((char *)(rq) + qvchain_get_rq_offset(index)))

static s32 chain_task_pid(struct task_struct *task)
{
	return READ_ONCE(TASK_FIELD(task, QVC_TASK_PID, s32));
}

static struct task_struct *chain_task_leader(struct task_struct *task)
{
	return READ_ONCE(TASK_FIELD(task, QVC_TASK_LEADER,
				    struct task_struct *));
}

static u64 chain_task_mark(struct task_struct *task)
{
	return READ_ONCE(TASK_FIELD(task, QVC_TASK_MARK, u64));
}

static u64 chain_task_clock(struct task_struct *task)
{
	return READ_ONCE(RQ_FIELD(qvc_task_rq(task), QVC_RQ_CLOCK));
}

static u64 chain_cpu_clock(int cpu)
{
	return READ_ONCE(RQ_FIELD(qvc_cpu_rq(cpu), QVC_RQ_CLOCK));
}

static bool zorl_is_qvc_task(struct task_struct *task, int flags)
{
	s64 id = READ_ONCE(TASK_FIELD(task, QVC_TASK_CHAIN_ID, s64));
	u64 depth = (flags & QVC_TEST_SHORT_WINDOW) ? 6 : 18;
	u32 threshold = READ_ONCE(latest_threshold);
	u32 counter;

	if (!id || !READ_ONCE(chain_on))
		return false;

	if ((flags & QVC_TEST_AGE) && threshold &&
	    chain_task_clock(task) - chain_task_mark(task) > threshold)
		return false;

	if (flags & QVC_TEST_RING_OWNER) {
		struct ux_entry *entry = &ux_chain.ring[(u32)id % UX_RING_LEN];

		if (READ_ONCE(entry->pid) != chain_task_pid(task) ||
		    !(READ_ONCE(entry->type) & QVC_TYPE_RENDER))
			return false;
	}

	/* Chain tasks hold one of the newest depth + 1 ids. */
	counter = atomic_read(&ux_chain.counter);
	return (u64)(id - counter + depth) <= depth;
}

static void zorl_ux_mark(struct task_struct *task, s32 type)
{
	u32 id = atomic_inc_return(&ux_chain.counter);
	struct ux_entry *entry = &ux_chain.ring[id % UX_RING_LEN];
	struct task_struct *leader = chain_task_leader(task);
	s32 pid = chain_task_pid(task);
	s32 tgid = READ_ONCE(TASK_FIELD(task, QVC_TASK_TGID, s32));

	WRITE_ONCE(TASK_FIELD(task, QVC_TASK_CHAIN_ID, s64), id);
	WRITE_ONCE(TASK_FIELD(leader, QVC_TASK_CHAIN_ID, s64), id);

	if (READ_ONCE(entry->pid) != pid) {
		WRITE_ONCE(entry->pid, pid);
		WRITE_ONCE(entry->type, type);
	}
	if (READ_ONCE(entry->tgid) != tgid)
		WRITE_ONCE(entry->tgid, tgid);
}

/*
 * The frame-rate check passes once the last fps frame marks span at most a
 * second, and fails again at the first frame interval longer than
 * onefps_nano.
 */
static void zorl_frame_mark(u64 now)
{
	u32 last = READ_ONCE(tail);
	u32 newest = (last + 1) % FPS_RING_LEN;
	u64 prev = READ_ONCE(fpstag[last]);
	u32 span = min_t(u32, READ_ONCE(fps), FPS_RING_LEN);
	u64 oldest;

	WRITE_ONCE(tail, newest);
	WRITE_ONCE(fpstag[newest], now);

	if (READ_ONCE(fpspass)) {
		if (now - prev > READ_ONCE(onefps_nano))
			WRITE_ONCE(fpspass, 0);
		return;
	}
	oldest = READ_ONCE(fpstag[(newest - span + FPS_RING_LEN + 1) %
				  FPS_RING_LEN]);
	if (now - oldest <= QVC_NSEC_PER_SEC)
		WRITE_ONCE(fpspass, 1);
}

/* A base of 0 stands for now, and is a frame mark. */
static u64 zorl_ux_clock_base_mark(struct task_struct *task, u64 base)
{
	s32 tgid = READ_ONCE(TASK_FIELD(task, QVC_TASK_TGID, s32));
	bool frame = !base;

	if (frame)
		base = chain_task_clock(task);

	WRITE_ONCE(TASK_FIELD(task, QVC_TASK_MARK, u64), base);
	if (tgid != chain_task_pid(task))
		WRITE_ONCE(TASK_FIELD(chain_task_leader(task), QVC_TASK_MARK,
				      u64), base);

	if (frame && READ_ONCE(boost_tl))
		zorl_frame_mark(base);

	return base;
}

static void zorl_qvc_binder_parse(u64 len, const void *data, int render)
{
	struct task_struct *task = current;

	if (!READ_ONCE(chain_on) || len <= 9 || !data)
		return;
	/* Senders whose process is stopping or exiting start no chain. */
	if (READ_ONCE(task->signal->flags))
		return;
	/* memcmp: transaction data need not be word aligned. */
	if (memcmp(data, qvc_tag, sizeof(qvc_tag)))
		return;

	if (!zorl_is_qvc_task(task, QVC_TEST_SHORT_WINDOW))
		zorl_ux_mark(task, render ? QVC_TYPE_RENDER : 0);

	/* A render transaction is a frame mark; others take the last one. */
	if (render)
		WRITE_ONCE(render_base, zorl_ux_clock_base_mark(task, 0));
	else
		zorl_ux_clock_base_mark(task, READ_ONCE(render_base));
}

static bool valid_claim_cpu(int cpu)
{
	return cpu >= 0 && cpu < CLAIM_CPUS;
}

static void claim_cpu(int cpu, struct task_struct *task)
{
	s32 released = READ_ONCE(TASK_FIELD(task, QVC_TASK_RELEASED_CPU, s32));

	atomic_inc(&claim_store[cpu].claims);
	WRITE_ONCE(claim_store[cpu].last, task);
	WRITE_ONCE(TASK_FIELD(task, QVC_TASK_CLAIMED, s32), 1);

	/*
	 * The task left a CPU empty and now runs elsewhere: that CPU is no
	 * longer worth keeping for it.
	 */
	if (valid_claim_cpu(released) && released != cpu &&
	    READ_ONCE(claim_store[released].last) == task) {
		WRITE_ONCE(claim_store[released].release_time, 0);
		WRITE_ONCE(TASK_FIELD(task, QVC_TASK_RELEASED_CPU, s32), -1);
	}
}

static void release_cpu(int cpu, struct task_struct *task, u64 time)
{
	if (!READ_ONCE(TASK_FIELD(task, QVC_TASK_CLAIMED, s32)))
		return;

	WRITE_ONCE(TASK_FIELD(task, QVC_TASK_CLAIMED, s32), 0);
	if (atomic_dec_if_positive(&claim_store[cpu].claims) == 0)
		WRITE_ONCE(TASK_FIELD(task, QVC_TASK_RELEASED_CPU, s32), cpu);
	WRITE_ONCE(claim_store[cpu].release_time, time);
}

static void zorl_qvc_task_switch(u8 type, int cpu, struct task_struct *task,
				 u64 time)
{
	if (!task || !valid_claim_cpu(cpu))
		return;

	if (type == QVC_SWITCH_IN &&
	    zorl_is_qvc_task(task, QVC_TEST_AGE | QVC_TEST_RING_OWNER))
		claim_cpu(cpu, task);
	else if (type == QVC_SWITCH_OUT)
		release_cpu(cpu, task, time);
}

static bool recently_released(int cpu)
{
	u64 clock = chain_cpu_clock(cpu);
	u64 released = READ_ONCE(claim_store[cpu].release_time);

	return !atomic_read(&claim_store[cpu].claims) && clock >= released &&
	       clock - released <= RELEASE_WINDOW_NS;
}

/* The claims on a CPU, -1 when its last chain task left it just now. */
static int claim_state(int cpu)
{
	int claims = atomic_read(&claim_store[cpu].claims);

	if (claims)
		return claims;
	return recently_released(cpu) ? -1 : 0;
}

static int zorl_qvc_get_claim_on_cpu(int cpu)
{
	if (!READ_ONCE(chain_on) || !valid_claim_cpu(cpu))
		return 0;
	return claim_state(cpu);
}

static int zorl_qvc_get_claims(void)
{
	int mask = 0;
	int cpu;

	for (cpu = 0; cpu < MASK_CPUS; cpu++) {
		int state;

		if (!READ_ONCE(chain_on))
			continue;
		state = claim_state(cpu);
		if (state > 0)
			mask |= 1 << cpu;
		else if (state == -1)
			mask |= 1 << (cpu + MASK_CPUS);
	}
	return mask;
}

/*
 * A task of the chain's process borrows chain status for a short while
 * after a chain task placed it.
 */
static bool inherits_chain(struct task_struct *task)
{
	if (!READ_ONCE(TASK_FIELD(task, QVC_TASK_INHERIT, u8)))
		return false;
	if (chain_task_clock(task) - chain_task_mark(task) <= INHERIT_WINDOW_NS)
		return true;
	WRITE_ONCE(TASK_FIELD(task, QVC_TASK_INHERIT, u8), 0);
	return false;
}

static int zorl_qvc_select_path(struct task_struct *first,
				struct task_struct *second, int cpu)
{
	const int tests = QVC_TEST_AGE | QVC_TEST_RING_OWNER;
	int mask = zorl_qvc_get_claims();
	bool second_is_chain = zorl_is_qvc_task(second, tests);

	if (!READ_ONCE(chain_on))
		return QVC_PATH_NONE;
	if (second_is_chain)
		return cpu;

	if ((zorl_is_qvc_task(first, tests) || inherits_chain(first)) &&
	    chain_task_leader(first) == chain_task_leader(second)) {
		WRITE_ONCE(TASK_FIELD(second, QVC_TASK_INHERIT, u8), 1);
		WRITE_ONCE(TASK_FIELD(second, QVC_TASK_MARK, u64),
			   chain_task_mark(first));
		return QVC_PATH_INHERIT;
	}

	/* The claim mask covers CPUs 0 to 7 only. */
	if (cpu < 0 || cpu >= MASK_CPUS)
		return QVC_PATH_NONE;
	if (mask & (1 << cpu))
		return QVC_PATH_CLAIMED;
	if (mask & (1 << (cpu + MASK_CPUS)))
		return QVC_PATH_RELEASED;
	return QVC_PATH_NONE;
}

static long zorl_qvc_cpu_util(long util, int cpu, struct task_struct *task,
			      int other)
{
	int claims;

	if (!READ_ONCE(chain_on) || !valid_claim_cpu(cpu))
		return util;

	claims = claim_state(cpu);
	if (!claims)
		return util;
	if (READ_ONCE(TASK_FIELD(task, QVC_TASK_INHERIT, u8)))
		return util;

	/* A CPU just released, asked about itself: nothing to add or take. */
	if (claims < 0 && other == cpu)
		return util;

	if (claims <= 1 && other != cpu)
		util += ux_realm_claim_util;
	else if (util < UTIL_MAX)
		util += claims * (long)ux_realm_util;

	return min_t(long, util, UTIL_MAX);
}

static int zorl_qvc_fps_check(void)
{
	return READ_ONCE(boost_tl) ? READ_ONCE(fpspass) : 0;
}

/*
 * The longest frame interval, in ns, that keeps the frame-rate check
 * passed at rate frames a second; a rate of 0 leaves 1 ns.
 */
static u32 frame_bound(unsigned int rate)
{
	return (rate ? QVC_NSEC_PER_SEC / rate : 0) + 1;
}

/*
 * For kernel code that knows the display's frame rate: sets the frame
 * bound without touching fps. A rate that is not positive is taken as 0.
 */
void zorl_update_frame_time(int rate)
{
	WRITE_ONCE(onefps_nano, frame_bound(rate > 0 ? rate : 0));
}
EXPORT_SYMBOL_GPL(zorl_update_frame_time);

static int fps_store(const char *buf, const struct kernel_param *kp)
{
	unsigned int val;
	u32 bound;

	if (sscanf(buf, "%u\n", &val) != 1)
		return -EINVAL;

	bound = frame_bound(val);
	WRITE_ONCE(fps, val);
	WRITE_ONCE(onefps_nano, bound);
	pr_info("new frame should be shorter than %u\n", bound);
	return 0;
}

static int fps_show(char *buf, const struct kernel_param *kp)
{
	return snprintf(buf, PAGE_SIZE, "%u", fps);
}

static const struct kernel_param_ops param_ops_fps = {
	.set = fps_store,
	.get = fps_show,
};

/* Above 4294 ms the threshold in ns no longer fits in 32 bits. */
static int latest_ms_store(const char *buf, const struct kernel_param *kp)
{
	unsigned int val;

	if (sscanf(buf, "%u\n", &val) != 1 || val > QVC_MAX_LATEST_MS)
		return -EINVAL;

	WRITE_ONCE(latest_ms, val);
	WRITE_ONCE(latest_threshold, val * QVC_NSEC_PER_MSEC);
	return 0;
}

static int latest_ms_show(char *buf, const struct kernel_param *kp)
{
	return snprintf(buf, PAGE_SIZE, "%u", latest_ms);
}

static const struct kernel_param_ops param_ops_latest_ms = {
	.set = latest_ms_store,
	.get = latest_ms_show,
};

module_param_cb(fps, &param_ops_fps, &fps, 0644);
module_param_cb(latest_ms, &param_ops_latest_ms, &latest_ms, 0644);
module_param(chain_on, uint, 0644);
module_param(boost_tl, uint, 0644);
module_param(boost_sample_time, uint, 0644);
module_param(boost, uint, 0644);

static int __init qvchain_init(void)
{
	memset(fpstag, 0, sizeof(fpstag));

	qvc_binder_pass_cb(zorl_qvc_binder_parse);
	is_qvc_task_cb(zorl_is_qvc_task);
	qvc_task_switch_cb(zorl_qvc_task_switch);
	qvc_get_claim_on_cpu_cb(zorl_qvc_get_claim_on_cpu);
	qvc_get_claims_cb(zorl_qvc_get_claims);
	qvc_select_path_cb(zorl_qvc_select_path);
	qvc_cpu_util_cb(zorl_qvc_cpu_util);
	qvc_fps_check_cb(zorl_qvc_fps_check);

	ux_realm_util = RQ_FIELD(qvc_cpu_rq(0), QVC_RQ_UTIL);
	ux_realm_claim_util = ux_realm_util >> 1;

	WRITE_ONCE(qvc_boost_tl, &boost_tl);
	return 0;
}

static void __exit qvchain_exit_module(void)
{
	/* The scheduler must not read boost_tl once this module is gone. */
	WRITE_ONCE(qvc_boost_tl, NULL);
	qvc_exit_module();
}

module_init(qvchain_init);
module_exit(qvchain_exit_module);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Task-chain boost for the user interface's tasks");
