/* A QEMU TCG plugin that counts the guest's instructions by address, in segments: a segment ends
 * at each profile mark the rig's images execute (a long NOP, 0F 1F 80 with the displacement
 * K 'K' 'R' 'M', whose first byte K names the mark), and the plugin then writes the segment's
 * counts, per 4 KiB page of code, to its output file:
 *     mark K SEQUENCE
 *     PAGE INSTRUCTIONS        (hexadecimal page address, decimal count; only pages that ran)
 * rig/bench_firmware.py maps the pages to the firmware's modules. One vCPU (the rig's machines
 * have one), so translation and execution run on one thread.
 *
 *     qemu-system-i386 ... -plugin PATH/insn-profile.so,out=FILE
 *
 * QEMU's plugin interface (version 1, QEMU 7.2) is declared here, as far as the plugin uses it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef struct {
  const char *target_name;
  struct { int min; int cur; } version;
  _Bool system_emulation;
} qemu_info_t;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
const void *qemu_plugin_insn_data(const struct qemu_plugin_insn *insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn *insn);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One translated block: its first address and size in instructions, and how often it ran. A
 * block translated again (after a flush) keeps its record. Records never move: the inline
 * counters point into them. */
struct block {
  uint64_t vaddr;
  uint64_t insns;
  uint64_t count;
  uint64_t reported;  /* count at the last mark */
  struct block *next_in_bucket;
};

enum { BUCKETS = 1 << 16, CHUNK = 4096 };
static struct block *buckets[BUCKETS];
static struct block **all;  /* every record, for the walk at each mark */
static size_t used, capacity;
static FILE *out;
static unsigned long sequence;

static struct block *find_block(uint64_t vaddr, uint64_t insns) {
  size_t bucket = (size_t)((vaddr * 0x9E3779B97F4A7C15ull) >> 48) & (BUCKETS - 1);
  for (struct block *b = buckets[bucket]; b != NULL; b = b->next_in_bucket) {
    if (b->vaddr == vaddr && b->insns == insns) {
      return b;
    }
  }
  if (used == capacity) {
    capacity = capacity ? capacity * 2 : CHUNK;
    all = realloc(all, capacity * sizeof *all);
    if (all == NULL) {
      abort();
    }
  }
  struct block *b = calloc(1, sizeof *b);
  if (b == NULL) {
    abort();
  }
  b->vaddr = vaddr;
  b->insns = insns;
  b->next_in_bucket = buckets[bucket];
  buckets[bucket] = b;
  all[used++] = b;
  return b;
}

/* Page totals of one segment, gathered in an open-addressed table. */
enum { PAGES = 1 << 15 };
static uint64_t page_keys[PAGES], page_counts[PAGES];

static void report(char kind) {
  memset(page_keys, 0, sizeof page_keys);
  for (size_t i = 0; i < used; ++i) {
    struct block *b = all[i];
    uint64_t ran = b->count - b->reported;
    if (ran == 0) {
      continue;
    }
    b->reported = b->count;
    uint64_t page = (b->vaddr >> 12) + 1;
    size_t slot = (size_t)(page * 0x9E3779B97F4A7C15ull >> 49) & (PAGES - 1);
    while (page_keys[slot] != 0 && page_keys[slot] != page) {
      slot = (slot + 1) & (PAGES - 1);
    }
    if (page_keys[slot] == 0) {
      page_keys[slot] = page;
      page_counts[slot] = 0;
    }
    page_counts[slot] += ran * b->insns;
  }
  fprintf(out, "mark %c %lu\n", kind, ++sequence);
  for (size_t slot = 0; slot < PAGES; ++slot) {
    if (page_keys[slot] != 0) {
      fprintf(out, "%llx %llu\n", (unsigned long long)((page_keys[slot] - 1) << 12), (unsigned long long)page_counts[slot]);
    }
  }
  fflush(out);
}

static void on_mark(unsigned int vcpu, void *kind) { report((char)(uintptr_t)kind); }

static const unsigned char MARK[] = {0x0F, 0x1F, 0x80};

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  size_t n = qemu_plugin_tb_n_insns(tb);
  struct block *b = find_block(qemu_plugin_tb_vaddr(tb), n);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->count, 1);
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    const unsigned char *bytes = qemu_plugin_insn_data(insn);
    if (qemu_plugin_insn_size(insn) == 7 && memcmp(bytes, MARK, 3) == 0 && bytes[4] == 'K' && bytes[5] == 'R' && bytes[6] == 'M') {
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS, (void *)(uintptr_t)bytes[3]);
    }
  }
}

static void on_quit(qemu_plugin_id_t id, void *unused) { report('E'); }

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
  const char *path = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) {
      path = argv[i] + 4;
    }
  }
  out = path != NULL ? fopen(path, "w") : NULL;
  if (out == NULL) {
    fprintf(stderr, "insn-profile: give out=FILE, a file that can be written\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_quit, NULL);
  return 0;
}
