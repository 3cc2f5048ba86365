// Everything the game asks of the machine.
#pragma once

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/speaker.h"
