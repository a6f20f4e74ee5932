#pragma once
// The whole async runtime in one include.
#include "platform/async/alive.h"
#include "platform/async/gio_call.h"
#include "platform/async/process.h"
#include "platform/async/process_basics.h"
#include "platform/async/sleep.h"
#include "platform/async/socket.h"
#include "platform/async/task.h"
#include "platform/async/worker.h"
