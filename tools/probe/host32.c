/* host32 — does this host run 32-bit x86 code? Prints one line and exits:
 *   0 "yes"                      the kernel runs 32-bit code;
 *   1 "no (why)"                 the kernel refuses it: the jump into its 32-bit segment faults;
 *   2 "error (why)"              the probe itself did not work, so it says nothing of the host.
 *
 * A WoW64 Wine runs 32-bit Windows code inside a 64-bit process by far-jumping into the
 * kernel's 32-bit user code segment (selector 0x23). Kernels built without IA32 emulation, or
 * booted with it off, leave that segment unusable: the jump raises a general protection fault
 * and every 32-bit program dies at its first instruction. This probe makes the same jump in a
 * child process, runs "mov eax, 42" as 32-bit code and jumps back to the 64-bit segment (0x33),
 * so the answer comes from the kernel, not from Wine.
 *
 * Only that fault means "no". The same code is first run through the 64-bit selector (0x33),
 * which every x86_64 kernel serves: if that self-check fails, or the 32-bit child dies anywhere
 * but at the jump (it reports over a pipe just before jumping), the probe cannot tell, and says
 * so rather than shrink what the kit tests. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

static void put32(uint8_t *at, uint32_t v) { memcpy(at, &v, 4); }
static void put16(uint8_t *at, uint16_t v) { memcpy(at, &v, 2); }

enum { kSelector32 = 0x23, kSelector64 = 0x33 };

/* Runs the round trip through `selector` in this process; `ready` (a pipe, or -1) gets one byte
 * just before the far jump. Returns 0 on success, else a small code saying what failed. */
static int jump_through_segment(uint16_t selector, int ready) {
  /* Far pointers and the code between them must sit below 4 GiB: a 32-bit segment addresses no
   * more, and the absolute operands below are 32 bits wide. */
  uint8_t *p = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return 3;
  const uint32_t base = (uint32_t)(uintptr_t)p;
  enum { kCode32 = 0x100, kBack64 = 0x200, kSavedRsp = 0x300, kTo32 = 0x310, kTo64 = 0x320 };
  uint8_t *c = p;
  /* 64-bit entry: mov [kSavedRsp], rsp; jmp far [kTo32] */
  *c++ = 0x48; *c++ = 0x89; *c++ = 0x24; *c++ = 0x25; put32(c, base + kSavedRsp); c += 4;
  *c++ = 0xFF; *c++ = 0x2C; *c++ = 0x25; put32(c, base + kTo32); c += 4;
  /* 32-bit code: mov eax, 42; jmp far [kTo64] (the same encoding means the same in both modes) */
  c = p + kCode32;
  *c++ = 0xB8; put32(c, 42); c += 4;
  *c++ = 0xFF; *c++ = 0x2C; *c++ = 0x25; put32(c, base + kTo64); c += 4;
  /* back in 64-bit mode: the upper halves of registers are undefined after 32-bit code, so rsp
   * comes back from memory; mov rsp, [kSavedRsp]; ret */
  c = p + kBack64;
  *c++ = 0x48; *c++ = 0x8B; *c++ = 0x24; *c++ = 0x25; put32(c, base + kSavedRsp); c += 4;
  *c++ = 0xC3;
  put32(p + kTo32, base + kCode32); put16(p + kTo32 + 4, selector);
  put32(p + kTo64, base + kBack64); put16(p + kTo64 + 4, 0x33);
  int (*entry)(void) = (int (*)(void))(void *)p;
  if (ready >= 0 && write(ready, "j", 1) != 1) return 5;
  return entry() == 42 ? 0 : 4;
}

enum Outcome { kJumped, kFaultedAtJump, kFailed };

/* One child making the round trip through `selector`. On kFailed, `why` says what went wrong. */
static enum Outcome try_selector(uint16_t selector, char *why, size_t why_size, int *signal_seen) {
  int ready[2];
  if (pipe(ready) != 0) { snprintf(why, why_size, "cannot make a pipe"); return kFailed; }
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) { snprintf(why, why_size, "cannot start a child process"); return kFailed; }
  if (pid == 0) {
    close(ready[0]);
    _exit(jump_through_segment(selector, ready[1]));
  }
  close(ready[1]);
  char byte = 0;
  const ssize_t got = read(ready[0], &byte, 1);  /* 0 when the child ended before the jump */
  close(ready[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) { snprintf(why, why_size, "lost its child process"); return kFailed; }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kJumped;
  /* A general protection fault on a far jump reaches a Linux process as SIGSEGV (SIGBUS on
   * some kernels); any other way of dying is not the answer this probe exists for. */
  if (WIFSIGNALED(status) && got == 1 && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS)) {
    *signal_seen = WTERMSIG(status);
    return kFaultedAtJump;
  }
  if (WIFSIGNALED(status))
    snprintf(why, why_size, "the child through selector 0x%x died of signal %d %s", selector,
             WTERMSIG(status), got == 1 ? "at the jump" : "before the jump");
  else
    snprintf(why, why_size, "the child through selector 0x%x ended with %d (%s)", selector,
             WEXITSTATUS(status),
             WEXITSTATUS(status) == 3 ? "no executable memory below 4 GiB" : "wrong result");
  return kFailed;
}

int main(void) {
  char why[160] = "";
  int signal_seen = 0;
  if (try_selector(kSelector64, why, sizeof why, &signal_seen) != kJumped) {
    printf("error (the probe's own self-check failed: %s)\n", why[0] ? why : "the 64-bit round trip faulted");
    return 2;
  }
  switch (try_selector(kSelector32, why, sizeof why, &signal_seen)) {
    case kJumped:
      puts("yes");
      return 0;
    case kFaultedAtJump:
      printf("no (the kernel's 32-bit code segment faults: signal %d)\n", signal_seen);
      return 1;
    default:
      printf("error (%s)\n", why);
      return 2;
  }
}
