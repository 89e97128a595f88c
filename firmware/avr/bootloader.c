/*
 * bootloader.c - reference bootloader for the ATmega2560 (16 MHz, UART0).
 *
 * Lives in the 8 KiB boot section at 0x3E000 and starts there at reset.
 * Requests (after the address bytes) and replies (after the same address):
 *   FD              -> 85 00 00 <version text>
 *   70              -> 85 70 00                 (already in the bootloader)
 *   85 12           -> 85 12 00, then the application runs
 *   85 31 n lo hi d -> the n data bytes d stored at byte address
 *                      16 * (lo + 256 * hi), then 85 31 00
 *   85 34           -> 85 34 00 <3 signature bytes>
 *   85 35           -> 85 35 00 40              (chunk size the loader sends)
 *   86 54           -> 86 54 00
 * Anything else, and anything for another address, gets no reply.
 *
 * At reset it starts a valid application (first word not erased) unless a
 * request for us comes within BOOT_WAIT_MS. Entered from the application
 * (BOOT_KEY in GPIOR0) it stays.
 *
 * Chunks are collected in a RAM copy of one 256-byte flash page, which is
 * erased and programmed when a byte for another page comes, at any request
 * other than a write (the loader polls once its write is done), before the
 * application starts, and when it is complete. A complete page is programmed
 * just after the reply: its 9 ms or so of erase and write then fall into the
 * loader's pause before the next request instead of into the reply. Bytes of the page that no chunk
 * touches keep their old value. The boot section itself is never written.
 */
#include <avr/boot.h>
#include <avr/io.h>
#include <avr/pgmspace.h>

#include "frame.h"

#ifndef VERSION
#define VERSION "1.2"
#endif
#ifndef BOOT_WAIT_MS
#define BOOT_WAIT_MS 1000
#endif
#define CHUNK_BYTES 64

/* Timer1 at F_CPU / 1024 counts the reset wait without interrupts. */
#define WAIT_TICKS ((uint16_t)((F_CPU / 1024UL) * BOOT_WAIT_MS / 1000UL))

#define OP_POLL 0xFD
#define OP_ENTER_BOOT 0x70
#define OP_BOOT 0x85
#define OP_QUERY_T 0x86
#define SUB_START_APP 0x12
#define SUB_WRITE 0x31
#define SUB_SIGNATURE 0x34
#define SUB_PAGE_SIZE 0x35
#define SUB_T 0x54

#define NO_PAGE 0xFFFFFFFFUL

static uint8_t page[SPM_PAGESIZE];
static uint32_t page_addr = NO_PAGE; /* flash address of page[] */
static uint8_t page_dirty;
static uint8_t page_full; /* its last byte came: program it after the reply */

static void page_flush(void) {
    if (!page_dirty)
        return;
    boot_page_erase(page_addr);
    boot_spm_busy_wait();
    for (uint16_t i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill(page_addr + i, page[i] | (page[i + 1] << 8));
    boot_page_write(page_addr);
    boot_spm_busy_wait();
    boot_rww_enable(); /* make the application section readable again */
    page_dirty = 0;
    page_full = 0;
}

static void flash_store(uint32_t addr, uint8_t b) {
    if (addr >= BOOT_START)
        return;
    uint32_t base = addr & ~(uint32_t)(SPM_PAGESIZE - 1);
    if (base != page_addr) {
        page_flush();
        page_addr = base;
        for (uint16_t i = 0; i < SPM_PAGESIZE; i++)
            page[i] = pgm_read_byte_far(base + i);
    }
    page[addr & (SPM_PAGESIZE - 1)] = b;
    page_dirty = 1;
    if ((addr & (SPM_PAGESIZE - 1)) == SPM_PAGESIZE - 1)
        page_full = 1;
}

static uint8_t app_present(void) {
    return pgm_read_word_far(0) != 0xFFFF;
}

static void start_app(void) {
    page_flush();
    uart_drain();
    TCCR1B = 0; /* leave the hardware as reset left it */
    TCNT1 = 0;
    RAMPZ = 0;
    asm volatile("jmp 0");
}

/* Reply buffer: address (up to 4), code, sub-code, status, payload. */
static uint8_t reply[4 + 3 + sizeof(VERSION)];

int main(void) {
    uint8_t stay = (GPIOR0 == BOOT_KEY);
    GPIOR0 = 0;
    uart_init();
    TCNT1 = 0;
    TCCR1B = _BV(CS12) | _BV(CS10);
    uint8_t waiting = !stay && app_present();

    for (;;) {
        uint8_t b;
        if (waiting && TCNT1 >= WAIT_TICKS)
            start_app();
        if (!uart_poll(&b) || !frame_feed(b))
            continue;
        uint8_t k = frame_for_us();
        if (!k)
            continue;
        waiting = 0;

        uint8_t n = k;
        for (uint8_t i = 0; i < k; i++)
            reply[i] = msg[i];
        uint8_t op = msg[k];
        uint8_t sub = msg_len > k + 1 ? msg[k + 1] : 0;
        uint8_t go_app = 0;
        if (!(op == OP_BOOT && sub == SUB_WRITE))
            page_flush(); /* the write is over: nothing stays in RAM only */

        if (op == OP_POLL) {
            reply[n++] = OP_BOOT;
            reply[n++] = 0;
            reply[n++] = 0;
            for (uint8_t i = 0; i < sizeof(VERSION) - 1; i++)
                reply[n++] = VERSION[i];
        } else if (op == OP_ENTER_BOOT) {
            reply[n++] = OP_BOOT;
            reply[n++] = OP_ENTER_BOOT;
            reply[n++] = 0;
        } else if (op == OP_QUERY_T && sub == SUB_T) {
            reply[n++] = OP_QUERY_T;
            reply[n++] = SUB_T;
            reply[n++] = 0;
        } else if (op == OP_BOOT && sub == SUB_START_APP) {
            reply[n++] = OP_BOOT;
            reply[n++] = SUB_START_APP;
            reply[n++] = 0;
            go_app = 1;
        } else if (op == OP_BOOT && sub == SUB_SIGNATURE) {
            reply[n++] = OP_BOOT;
            reply[n++] = SUB_SIGNATURE;
            reply[n++] = 0;
            reply[n++] = SIGNATURE_0;
            reply[n++] = SIGNATURE_1;
            reply[n++] = SIGNATURE_2;
        } else if (op == OP_BOOT && sub == SUB_PAGE_SIZE) {
            reply[n++] = OP_BOOT;
            reply[n++] = SUB_PAGE_SIZE;
            reply[n++] = 0;
            reply[n++] = CHUNK_BYTES;
        } else if (op == OP_BOOT && sub == SUB_WRITE && msg_len >= k + 5) {
            uint8_t count = msg[k + 2];
            uint8_t carried = msg_len - (k + 5);
            if (count > carried)
                count = carried;
            uint32_t addr = 16UL * (msg[k + 3] | ((uint16_t)msg[k + 4] << 8));
            for (uint8_t i = 0; i < count; i++)
                flash_store(addr + i, msg[k + 5 + i]);
            reply[n++] = OP_BOOT;
            reply[n++] = SUB_WRITE;
            reply[n++] = 0;
        } else {
            continue;
        }
        frame_send(reply, n);
        if (page_full)
            page_flush();
        /* Without an application there is nothing to start: stay here. */
        if (go_app && app_present())
            start_app();
    }
}
