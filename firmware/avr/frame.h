/*
 * frame.h - the instrument side of the serial link, shared by the bootloader
 * and the application.
 *
 * Frame on the wire:  FF <message> <crc> FF FF
 *   - every FF inside the message or as CRC is sent as FF FE;
 *   - CRC-8, polynomial 0x69, initial 0, no reflection, no final XOR;
 *   - the message starts with the address: the network address (1 byte) or
 *     00 and the three low bytes of the serial number, LSB first.
 * UART0, 8N1, polled (no interrupts: the bootloader has no vector table of
 * its own in use).
 */
#ifndef FRAME_H
#define FRAME_H

#include <stdint.h>

#ifndef NET_ADDRESS
#define NET_ADDRESS 1 /* network address, 1..159 */
#endif
#ifndef SERIAL_NO
#define SERIAL_NO 1UL /* serial number, only the three low bytes are used */
#endif

/* The boot section: 8 KiB at the top of the ATmega2560's flash (BOOTSZ = 00,
 * BOOTRST programmed: the chip starts here). */
#define BOOT_START 0x3E000UL
/* The application leaves this in GPIOR0 before it jumps to the bootloader on
 * request, so that the bootloader stays instead of starting it again. */
#define BOOT_KEY 0xB7

#define FRAME_MAX_RAW 255 /* raw bytes of one frame, start byte included */
#define MSG_MAX 250       /* message bytes we keep; longer ones are dropped */

/* A received message: address bytes, opcode, data; its CRC follows at
 * msg[msg_len]. Received straight into here: handle it before feeding on. */
extern uint8_t msg[MSG_MAX + 1];
extern uint8_t msg_len;

void uart_init(void);
/* Non-blocking: 1 and the byte in *b when one was received. */
uint8_t uart_poll(uint8_t* b);

/* Waits until the last byte sent has left the shift register. */
void uart_drain(void);

/* Feeds one received byte; returns 1 when msg/msg_len hold a good message. */
uint8_t frame_feed(uint8_t b);

/* Address length of msg when it is ours (1 or 4), else 0. */
uint8_t frame_for_us(void);

/* Sends msg[0..len-1] as one frame. */
void frame_send(const uint8_t* m, uint8_t len);

#endif
