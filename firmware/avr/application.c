/*
 * application.c - reference application: the least an instrument's
 * application must do for the loader.
 *   FD -> FD <version text>
 *   70 -> no reply; the bootloader runs (and stays: BOOT_KEY in GPIOR0)
 * Anything else gets no reply here.
 */
#include <avr/io.h>

#include "frame.h"

#ifndef VERSION
#define VERSION "1.0"
#endif

#define OP_POLL 0xFD
#define OP_ENTER_BOOT 0x70

static uint8_t reply[4 + 1 + sizeof(VERSION)];

int main(void) {
    uart_init();
    for (;;) {
        uint8_t b;
        if (!uart_poll(&b) || !frame_feed(b))
            continue;
        uint8_t k = frame_for_us();
        if (!k)
            continue;
        if (msg[k] == OP_POLL) {
            uint8_t n = k;
            for (uint8_t i = 0; i < k; i++)
                reply[i] = msg[i];
            reply[n++] = OP_POLL;
            for (uint8_t i = 0; i < sizeof(VERSION) - 1; i++)
                reply[n++] = VERSION[i];
            frame_send(reply, n);
        } else if (msg[k] == OP_ENTER_BOOT) {
            GPIOR0 = BOOT_KEY;
            asm volatile("jmp %0" ::"i"(BOOT_START));
        }
    }
}
