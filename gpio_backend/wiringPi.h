/* The three GPIO calls that led_blink makes, as the workbench's own libraries of
   wiringPi's name provide them where the real wiringPi is not installed: the GPIO
   backend on the board, the simulated board's stand-in on a PC. */
#ifndef WORKBENCH_WIRINGPI_H
#define WORKBENCH_WIRINGPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Selects wiringPi's own pin numbering; 0 on success, -1 on failure. */
int wiringPiSetup(void);

/* The mode that makes a pin an output, as wiringPi numbers it. */
#define OUTPUT 1

/* mode OUTPUT makes the pin an output. */
void pinMode(int pin, int mode);

/* value 0 drives the pin low, any other value high. */
void digitalWrite(int pin, int value);

#ifdef __cplusplus
}
#endif

#endif
