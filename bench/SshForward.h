// A private sshd on 127.0.0.1 and `ssh -L` through it to a target port: the
// benches' reference road for a forwarded stream.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Netns.h"
#include "TunnelProcKit.h"

// Builds a whole encrypted forward in its constructor: throwaway keys, an sshd that accepts just
// that key, then an ssh client whose local port leads through sshd to the target. Each stage needs
// the one before it, and a failed stage throws, so a constructed object has had both ports
// listening. Callers connect to port; sshdPort serves the inner hop.
struct Ssh {
  explicit Ssh(uint16_t target) {
    const std::string d = dir.path();
    for (const char *key : {"host", "id"}) {
      const pgharness::CmdResult r =
          pgharness::runHere({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/" + key});
      if (r.status != 0) throw std::runtime_error("ssh-keygen: " + r.out);
    }
    std::ifstream pub(d + "/id.pub");
    std::string key((std::istreambuf_iterator<char>(pub)), std::istreambuf_iterator<char>());
    // The temporary stream closes at the end of the statement, so the key is on disk before sshd
    // starts.
    std::ofstream(d + "/authorized_keys") << key;
    chmod((d + "/authorized_keys").c_str(), 0600);
    // sshd insists on its privilege-separation folder.
    mkdir("/run/sshd", 0755);
    sshdPort = tunnelproc::freePort(nullptr);
    std::ofstream(d + "/sshd_config") << "ListenAddress 127.0.0.1\nPort " << sshdPort << "\nHostKey " << d
                                      << "/host\nPidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                         "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
                                         "Ciphers chacha20-poly1305@openssh.com\nAllowTcpForwarding yes\n"
                                         "PermitTunnel no\nX11Forwarding no\n";
    sshd.start({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, nullptr, d + "/sshd.log");
    // ssh tries its connection once by default, so starting it before sshd listens could make it
    // exit.
    if (!tunnelproc::waitListening(nullptr, sshdPort)) throw std::runtime_error("sshd did not listen");
    port = tunnelproc::freePort(nullptr);
    ssh.start({"/usr/bin/ssh",
               "-N",
               "-L",
               "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(target),
               "-p",
               std::to_string(sshdPort),
               "-i",
               d + "/id",
               "-o",
               "StrictHostKeyChecking=no",
               "-o",
               "UserKnownHostsFile=/dev/null",
               "-o",
               "Ciphers=chacha20-poly1305@openssh.com",
               "-o",
               "BatchMode=yes",
               "-o",
               "ExitOnForwardFailure=yes",
               "-o",
               "Compression=no",
               "root@127.0.0.1"},
              nullptr, d + "/ssh.log");
    // ssh opens its forward after logging in, so a listening port also shows that the key was
    // accepted.
    if (!tunnelproc::waitListening(nullptr, port)) throw std::runtime_error("ssh -L did not listen");
  }
  // Declared first so it is destroyed last, after both process objects that use its files.
  pgtest::TempDir dir;
  tunnelproc::ChildProcess sshd, ssh;
  uint16_t sshdPort = 0, port = 0;
};
