#ifndef QXB_GPIO_H
#define QXB_GPIO_H

#include <cstdint>

#include "gpio/gpio_regs.h"
#include "platform/platform.h"

enum gpio_select { GPIO_SEL = 0, GPIO_ALT1 = 1, GPIO_ALT2 = 2, GPIO_ALT3 = 3 };
enum gpio_driver { GPIO_DIS = 0, GPIO_IN = 1, GPIO_OUT = 2, GPIO_BI = 3 };
enum gpio_out { GPIO_OUT_0 = 0, GPIO_OUT_1 = 1, GPIO_OUT_NO_CHG = 2 };

void gpio_config(int pin, int in_out, int gpio_alt, int out_val);
void gpio_write_bit(int pin, int val);
int gpio_read_out_bit(int pin);
int gpio_read_in_bit(int pin);

#endif
