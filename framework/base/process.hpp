#pragma once
// Process start-up: standard streams that are not open are reopened on the
// null device, the broken-pipe signal is ignored and the file-size-limit one
// caught and dropped (a write then fails with EPIPE or EFBIG), the calling
// (main) thread is named "main" and a stack overflow on it is reported
// instead of a bare crash.
namespace dn {
void prepare_process();
}
