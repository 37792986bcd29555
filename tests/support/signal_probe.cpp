// What a program inherits of signals, and a caller that hands on a hostile set of them.
//
//   signal_probe                     prints its SigBlk and SigIgn lines of /proc/self/status
//   signal_probe --hostile CMD ARGS  runs CMD with every signal blocked and the ones that
//                                    end a program ignored
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--hostile") == 0) {
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) {
            signal(sig, SIG_IGN);
        }
        sigset_t every;
        sigfillset(&every);
        sigprocmask(SIG_BLOCK, &every, nullptr);
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        return 127;
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) {
            std::cout << line << '\n';
        }
    }
    return 0;
}
