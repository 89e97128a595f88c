/*
 * frame.c - UART0 and the frame format (see frame.h).
 */
#include <avr/io.h>

#include "frame.h"

#ifndef BAUD
#define BAUD 115200
#endif
/* 115200 from 16 MHz is 2.1 % fast with U2X; well inside what a UART takes. */
#define BAUD_TOL 3
#include <util/setbaud.h>

uint8_t msg[MSG_MAX + 1];
uint8_t msg_len;
static uint8_t tx_sent; /* a byte went out since reset: TXC0 will come */

void uart_init(void) {
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8N1 */
    /* Writing UBRR0L updates the baud generator: the mode bits go first. */
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
}

uint8_t uart_poll(uint8_t* b) {
    if (!(UCSR0A & _BV(RXC0)))
        return 0;
    *b = UDR0;
    return 1;
}

static void uart_put(uint8_t b) {
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UCSR0A |= _BV(TXC0); /* writing 1 clears it: TXC0 then tells "all sent" */
    UDR0 = b;
    tx_sent = 1;
}

void uart_drain(void) {
    while (tx_sent && !(UCSR0A & _BV(TXC0)))
        ;
}

/*
 * CRC-8, poly 0x69, in the augmented shift-register form: each byte goes in
 * MSB first; when the bit falling out at the top was 1, XOR with 0x69.
 * Sender: run it over the message and one 00 byte, the register is the CRC.
 * Receiver: run it over the message and the received CRC, it must end at 0.
 */
static uint8_t crc_step(uint8_t reg, uint8_t b) {
    for (uint8_t i = 0; i < 8; i++) {
        uint8_t top = reg & 0x80;
        reg = (uint8_t)((reg << 1) | (b >> 7));
        b <<= 1;
        if (top)
            reg ^= 0x69;
    }
    return reg;
}

/* Receiver. Stuffing is removed on the fly; `ff` says the last byte was FF. */
enum { WAIT_START, AFTER_START, COLLECT };
static uint8_t rx_state = WAIT_START;
static uint16_t rx_raw; /* raw bytes of this frame, for the length limit */
static uint8_t rx_len;  /* unstuffed bytes: message and CRC */
static uint8_t rx_ff;
static uint8_t rx_crc; /* run as the bytes come, so the frame is checked at once */

static void rx_store(uint8_t b) {
    if (rx_len < sizeof msg)
        msg[rx_len] = b;
    rx_len++; /* counts on: a frame too long for us fails below */
    rx_crc = crc_step(rx_crc, b);
}

uint8_t frame_feed(uint8_t b) {
    switch (rx_state) {
        case WAIT_START:
            if (b == 0xFF) {
                rx_state = AFTER_START;
                rx_raw = 1;
                rx_len = 0;
                rx_ff = 0;
                rx_crc = 0;
            }
            return 0;
        case AFTER_START:
            if (b == 0xFF) /* runs of FF after the start byte are idle line */
                return 0;
            rx_store(b); /* kept as it is, even FE */
            rx_raw++;
            rx_state = COLLECT;
            return 0;
        default:
            break;
    }

    if (++rx_raw > FRAME_MAX_RAW) { /* no end marker in time: drop it */
        rx_state = WAIT_START;
        return 0;
    }
    if (rx_ff) {
        rx_ff = 0;
        if (b == 0xFF) { /* FF FF: end of frame; wait for a new start */
            rx_state = WAIT_START;
            if (rx_len < 2 || rx_len > sizeof msg || rx_crc != 0)
                return 0;
            msg_len = rx_len - 1; /* the CRC stays behind the message */
            return 1;
        }
        rx_store(0xFF); /* FF FE is a data FF; FF x keeps both */
        if (b == 0xFE)
            return 0;
    }
    if (b == 0xFF)
        rx_ff = 1;
    else
        rx_store(b);
    return 0;
}

uint8_t frame_for_us(void) {
    if (msg_len < 2)
        return 0;
    if (msg[0] == NET_ADDRESS)
        return 1;
    if (msg_len >= 5 && msg[0] == 0 && msg[1] == (uint8_t)SERIAL_NO &&
        msg[2] == (uint8_t)(SERIAL_NO >> 8) && msg[3] == (uint8_t)(SERIAL_NO >> 16))
        return 4;
    return 0;
}

static void put_stuffed(uint8_t b) {
    uart_put(b);
    if (b == 0xFF)
        uart_put(0xFE);
}

void frame_send(const uint8_t* m, uint8_t len) {
    uint8_t crc = 0;
    uart_put(0xFF);
    for (uint8_t i = 0; i < len; i++) {
        put_stuffed(m[i]);
        crc = crc_step(crc, m[i]);
    }
    crc = crc_step(crc, 0);
    put_stuffed(crc);
    uart_put(0xFF);
    uart_put(0xFF);
}
