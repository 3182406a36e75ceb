/* host32 — does this host run 32-bit x86 code? Prints "yes", or "no (why)" and exits 1.
 *
 * A WoW64 Wine runs 32-bit Windows code inside a 64-bit process by far-jumping into the
 * kernel's 32-bit user code segment (selector 0x23). Kernels built without IA32 emulation, or
 * booted with it off, leave that segment unusable: the jump raises a general protection fault
 * and every 32-bit program dies at its first instruction. This probe makes the same jump in a
 * child process, runs "mov eax, 42" as 32-bit code and jumps back to the 64-bit segment (0x33),
 * so the answer comes from the kernel, not from Wine. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CODE_SELECTOR
#define CODE_SELECTOR 0x23 /* the 32-bit user code segment; 0x33 (64-bit) checks the probe itself */
#endif

static void put32(uint8_t *at, uint32_t v) { memcpy(at, &v, 4); }
static void put16(uint8_t *at, uint16_t v) { memcpy(at, &v, 2); }

static int jump_through_32bit_segment(void) {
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
  put32(p + kTo32, base + kCode32); put16(p + kTo32 + 4, CODE_SELECTOR);
  put32(p + kTo64, base + kBack64); put16(p + kTo64 + 4, 0x33);
  int (*entry)(void) = (int (*)(void))(void *)p;
  return entry() == 42 ? 0 : 4;
}

int main(void) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) { puts("no (cannot start the probe)"); return 1; }
  if (pid == 0) _exit(jump_through_32bit_segment());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) { puts("no (probe lost)"); return 1; }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) { puts("yes"); return 0; }
  if (WIFSIGNALED(status))
    printf("no (the kernel's 32-bit code segment faults: signal %d)\n", WTERMSIG(status));
  else
    printf("no (probe ended with %d)\n", WEXITSTATUS(status));
  return 1;
}
