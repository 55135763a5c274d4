/* Loaded into blocktool by the plot tests (LD_PRELOAD): the first seek back to the start of a
 * regular file halves that file, as if it shrank between plot's two passes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int done;

static void shrink(FILE* stream, off_t offset, int whence) {
    char link[64];
    char path[PATH_MAX];
    struct stat info;
    if (done || offset != 0 || whence != SEEK_SET || fstat(fileno(stream), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size == 0) {
        return;
    }
    snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        done = truncate(path, info.st_size / 2) == 0;
    }
}

int fseeko(FILE* stream, off_t offset, int whence) {
    int (*real)(FILE*, off_t, int) = (int (*)(FILE*, off_t, int))dlsym(RTLD_NEXT, "fseeko");
    shrink(stream, offset, whence);
    return real(stream, offset, whence);
}

int fseeko64(FILE* stream, off_t offset, int whence) {
    int (*real)(FILE*, off_t, int) = (int (*)(FILE*, off_t, int))dlsym(RTLD_NEXT, "fseeko64");
    shrink(stream, offset, whence);
    return real(stream, offset, whence);
}
