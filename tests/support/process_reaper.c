// Runs one test program and fails it when it leaves a process behind. The reaper makes itself the
// child subreaper of everything the program starts, so an orphan that outlives its parent comes to
// it instead of to init; once the program has ended, whatever still descends from the reaper was left
// behind by this test run and by nothing else on the machine. Those are named, ended and counted
// as a failure.
//
// Usage: process_reaper PROGRAM [ARGUMENTS...]
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// How long processes the program asked to end get to do so before they count as left behind.
#define GRACE_MS 3000
#define POLL_MS 50
#define MAX_LEFT 1024

static volatile pid_t program = 0;

static void forward(int signal) {
    if (program > 0) kill(program, signal);
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The parent of `pid` from /proc/PID/stat, or -1 when it is gone.
static pid_t parent_of(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[1024];
    const size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    // The command name is in parentheses and may hold anything: the fields follow the last ')'.
    const char* end = strrchr(line, ')');
    int ppid = -1;
    char state = 0;
    if (!end || sscanf(end + 1, " %c %d", &state, &ppid) != 2) return -1;
    return (pid_t)ppid;
}

// Every process that descends from this one (at most `max`), by walking /proc until no new one turns up.
static int descendants(pid_t* out, int max) {
    size_t capacity = 1024, count = 0;
    pid_t* pids = malloc(capacity * sizeof *pids);
    pid_t* parents = malloc(capacity * sizeof *parents);
    DIR* proc = opendir("/proc");
    if (!pids || !parents || !proc) {
        free(pids);
        free(parents);
        if (proc) closedir(proc);
        return 0;
    }
    const struct dirent* e;
    while ((e = readdir(proc)) != NULL) {
        char* rest = NULL;
        const long pid = strtol(e->d_name, &rest, 10);
        if (pid <= 0 || *rest != '\0') continue;
        const pid_t parent = parent_of((pid_t)pid);
        if (parent < 0) continue;
        if (count == capacity) {
            capacity *= 2;
            pid_t* more_pids = realloc(pids, capacity * sizeof *pids);
            if (more_pids) pids = more_pids;
            pid_t* more_parents = realloc(parents, capacity * sizeof *parents);
            if (more_parents) parents = more_parents;
            if (!more_pids || !more_parents) break;
        }
        pids[count] = (pid_t)pid;
        parents[count] = parent;
        ++count;
    }
    closedir(proc);
        pid_t self = getpid();
    int found = 0;
    for (int grew = 1; grew;) {
        grew = 0;
        for (size_t i = 0; i < count; ++i) {
            int known = 0, parent_known = parents[i] == self;
            for (int j = 0; j < found; ++j) {
                if (out[j] == pids[i]) known = 1;
                if (out[j] == parents[i]) parent_known = 1;
            }
            if (!known && parent_known && found < max) {
                out[found++] = pids[i];
                grew = 1;
            }
        }
    }
    free(pids);
    free(parents);
    return found;
}

static void reap_ended(void) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
}

static void describe(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    FILE* f = fopen(path, "r");
    char text[512] = "";
    size_t n = 0;
    if (f) {
        n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    for (size_t i = 0; i + 1 < n; ++i)
        if (text[i] == '\0') text[i] = ' ';
    text[n] = '\0';
    fprintf(stderr, "process_reaper:   %d %s\n", (int)pid, text);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        perror("process_reaper: cannot become a child subreaper");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("process_reaper: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    program = child;
    struct sigaction relay;
    memset(&relay, 0, sizeof relay);
    relay.sa_handler = forward;
    sigaction(SIGINT, &relay, NULL);
    sigaction(SIGTERM, &relay, NULL);
    sigaction(SIGHUP, &relay, NULL);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    program = 0;
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    static pid_t left[MAX_LEFT];
    int count = 0;
    for (int waited = 0;; waited += POLL_MS) {
        reap_ended();
        count = descendants(left, MAX_LEFT);
        if (count == 0 || waited >= GRACE_MS) break;
        sleep_ms(POLL_MS);
    }
    if (count == 0) return result;

    fprintf(stderr, "process_reaper: %s left %d process%s running after it ended:\n", argv[1], count,
            count == 1 ? "" : "es");
    for (int i = 0; i < count; ++i) describe(left[i]);
    // Ended until none is left: one may have started another meanwhile.
    for (int round = 0; round < 20 && count > 0; ++round) {
        for (int i = 0; i < count; ++i) kill(left[i], SIGKILL);
        sleep_ms(POLL_MS);
        reap_ended();
        count = descendants(left, MAX_LEFT);
    }
    return result != 0 ? result : 1;
}
