/* datagen: deterministic datasets for bench/run.sh.
 *   gen-big  PATH BYTES SEED                 one file of pseudo-random bytes
 *   gen-tree ROOT NFILES PERDIR MIN MAX SEED  NFILES files, sizes in [MIN,MAX]
 * Content comes from xoshiro256** seeded through splitmix64, so a given SEED
 * always gives the same bytes; mtimes are fixed (1.7e9 s + i s + i*7919 ns). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Writes one large file or a tree of files whose bytes depend only on the arguments. main picks a
   generator, which seeds the shared state s once and then draws from it in a fixed order, so one
   extra or moved draw changes all content after it. Each file's times are set after its last
   write, since a later write would change them. */
static uint64_t s[4];
static uint64_t splitmix(uint64_t *x) {
    uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
/* splitmix advances v through the pointer, so the four words differ and even seed 0 gives a state
   that isn't all zero, from which the generator could never leave. */
static void seed(uint64_t v) { for (int i = 0; i < 4; i++) s[i] = splitmix(&v); }
static inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
static inline uint64_t next(void) {
    /* Both values need s[1] as it was before the next line changes it. */
    uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]; s[2] ^= t; s[3] = rotl(s[3], 45);
    return r;
}
static void fill(unsigned char *b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) { uint64_t v = next(); memcpy(b + i, &v, 8); }
    /* A tail uses up a whole draw: n = 13 takes two, and three bytes of the second are dropped. */
    if (i < n) { uint64_t v = next(); memcpy(b + i, &v, n - i); }
}
static void die(const char *what, const char *p) { fprintf(stderr, "anchtool: %s %s: %s\n", what, p, strerror(errno)); exit(1); }
static void wall(int fd, const unsigned char *b, size_t n, const char *p) {
    /* A short write moves on by what was taken; an interrupted one retries the same range. */
    while (n) { ssize_t w = write(fd, b, n); if (w < 0) { if (errno == EINTR) continue; die("write", p); } b += w; n -= (size_t)w; }
}
static void mtime_of(long i, struct timespec ts[2]) {
    ts[0].tv_sec = ts[1].tv_sec = 1700000000L + i;
    /* The remainder keeps nanoseconds below one second: i = 200000 gives 1583800000, stored as
       583800000. */
    ts[0].tv_nsec = ts[1].tv_nsec = (i * 7919L) % 1000000000L;
}
/* ROOT/dNN/sN/ for directory index k = i / perdir (10 sub-directories per top one) */
static void dir_of(char *out, size_t cap, const char *root, long i, long perdir) {
    /* With perdir 100, file 12345 has k = 123 and goes to d12/s3. */
    long k = i / perdir;
    snprintf(out, cap, "%s/d%02ld/s%ld", root, k / 10, k % 10);
}
static void mkdirs(const char *p) {
    char tmp[4096]; snprintf(tmp, sizeof tmp, "%s", p);
    /* Results for parents are ignored, since they often exist already; a real failure surfaces at
       the last mkdir. */
    for (char *c = tmp + 1; *c; c++) if (*c == '/') { *c = 0; mkdir(tmp, 0755); *c = '/'; }
    if (mkdir(tmp, 0755) && errno != EEXIST) die("mkdir", tmp);
}

static int gen_big(const char *path, long long bytes, uint64_t sd) {
    seed(sd);
    size_t cap = 1 << 20; unsigned char *b = malloc(cap);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644); if (fd < 0) die("open", path);
    /* The chunk size is a multiple of 8, so chunking leaves the byte stream unchanged. */
    for (long long left = bytes; left > 0;) { size_t n = left < (long long)cap ? (size_t)left : cap; fill(b, n); wall(fd, b, n, path); left -= n; }
    struct timespec ts[2]; mtime_of(0, ts); futimens(fd, ts); close(fd); free(b);
    return 0;
}

static int gen_tree(const char *root, long n, long perdir, long mn, long mx, uint64_t sd) {
    seed(sd);
    unsigned char *b = malloc((size_t)mx + 8); char d[4096], p[4200]; long lastk = -1; long long tot = 0;
    for (long i = 0; i < n; i++) {
        /* The index never decreases, so each directory is made once, just before its first file. */
        if (i / perdir != lastk) { lastk = i / perdir; dir_of(d, sizeof d, root, i, perdir); mkdirs(d); }
        /* The size comes from the same stream as the content; MIN 10 and MAX 13 give 10 + (0 to
           3). */
        long sz = mn + (long)(next() % (uint64_t)(mx - mn + 1));
        fill(b, (size_t)sz);
        snprintf(p, sizeof p, "%s/f%06ld.dat", d, i);
        int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644); if (fd < 0) die("open", p);
        wall(fd, b, (size_t)sz, p);
        struct timespec ts[2]; mtime_of(i, ts); futimens(fd, ts); close(fd);
        tot += sz;
    }
    printf("files=%ld bytes=%lld\n", n, tot);
    free(b); return 0;
}

int main(int argc, char **argv) {
    if (argc >= 5 && !strcmp(argv[1], "gen-big")) return gen_big(argv[2], atoll(argv[3]), strtoull(argv[4], 0, 10));
    if (argc >= 8 && !strcmp(argv[1], "gen-tree")) return gen_tree(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]), atol(argv[6]), strtoull(argv[7], 0, 10));
    fprintf(stderr, "usage: datagen gen-big PATH BYTES SEED | gen-tree ROOT NFILES PERDIR MIN MAX SEED\n");
    return 2;
}
