/* peak_rss RESULT PROGRAM [ARGUMENT...]: runs PROGRAM and writes the peak
 * resident memory of its process in KiB and its processor time (user plus
 * system) in seconds to the file RESULT; exits with the program's status. The kernel's count for a process includes what its
 * parent had resident when it started, so the benchmark starts its
 * contenders through this small program rather than from itself. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss RESULT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    FILE* result = fopen(argv[1], "w");
    if (result == NULL) return 2;
    const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
                       ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) / 1e6;
    fprintf(result, "%ld %.6f\n", usage.ru_maxrss, cpu);
    if (fclose(result) != 0) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
