// SPDX-License-Identifier: GPL-2.0
/*
 * dremu: a stand-in for the appliance's storage driver, for tests on the
 * virtual appliance. It makes /dev/dremu and answers the RAID request
 * 0x4805 (argument 0) with a value set at run time, and counts what the
 * tools do to it, so that tests can read back one open, one request and one
 * release per run.
 *
 *   /sys/module/dremu/parameters/answer     what the request returns (rw):
 *                                           0, a negative errno, or > 0
 *   /sys/module/dremu/parameters/opens      opens so far (ro)
 *   /sys/module/dremu/parameters/requests   RAID requests so far (ro)
 *   /sys/module/dremu/parameters/last_arg   the last request's argument (ro)
 *   /sys/module/dremu/parameters/releases   releases so far (ro)
 */
#include <linux/atomic.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>

#define DREMU_RAID_REQUEST 0x4805 /* _IO('H', 5) */

static int answer;
module_param(answer, int, 0644);
MODULE_PARM_DESC(answer, "What the RAID request returns");

static int opens, requests, releases;
static unsigned long last_arg;
module_param(opens, int, 0444);
module_param(requests, int, 0444);
module_param(releases, int, 0444);
module_param(last_arg, ulong, 0444);

static DEFINE_SPINLOCK(counters_lock);

static int dremu_open(struct inode *inode, struct file *file)
{
	spin_lock(&counters_lock);
	opens++;
	spin_unlock(&counters_lock);
	return 0;
}

static int dremu_release(struct inode *inode, struct file *file)
{
	spin_lock(&counters_lock);
	releases++;
	spin_unlock(&counters_lock);
	return 0;
}

static long dremu_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != DREMU_RAID_REQUEST)
		return -ENOTTY;
	spin_lock(&counters_lock);
	requests++;
	last_arg = arg;
	spin_unlock(&counters_lock);
	return READ_ONCE(answer);
}

static const struct file_operations dremu_fops = {
	.owner = THIS_MODULE,
	.open = dremu_open,
	.release = dremu_release,
	.unlocked_ioctl = dremu_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice dremu_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "dremu",
	.fops = &dremu_fops,
	.mode = 0600,
};

module_misc_device(dremu_device);

MODULE_DESCRIPTION("Stand-in storage driver for the appliance tools' tests");
MODULE_LICENSE("GPL");
