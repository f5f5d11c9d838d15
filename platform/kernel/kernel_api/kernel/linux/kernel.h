/* The kernel's printk, scanning and helpers, for a module built in user space. */
#ifndef KAPI_LINUX_KERNEL_H
#define KAPI_LINUX_KERNEL_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <stdio.h>

#define U32_MAX ((u32)~0U)
#define PAGE_SIZE 4096UL

#define min_t(type, a, b) ((type)(a) < (type)(b) ? (type)(a) : (type)(b))

#define KERN_SOH "\001"
#define KERN_INFO KERN_SOH "6"

/* Kept in the log that kapi_log() returns. */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)

/*
 * The kernel's sscanf, not the C library's: "%u" wants a digit, so "-5"
 * converts nothing. Only "%u" conversions are known.
 */
int kapi_sscanf(const char *str, const char *fmt, ...);
#define sscanf kapi_sscanf

#endif
