// Stands for the phone's secure execution environment client library (libQSEEComAPI); backed here by a Unix socket to a simulated trusted application and a memfd shared buffer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One connection to a trusted application. Its first field is the buffer
// that requests and responses share with the application.
struct QSEECom_handle {
    unsigned char* ion_sbuffer;
};

// Starts the application `appname` from the directory `path` with a shared
// buffer of `sb_size` bytes. 0 on success with *handle set; non-zero on
// failure with *handle untouched.
int QSEECom_start_app(struct QSEECom_handle** handle, const char* path, const char* appname,
                      uint32_t sb_size);

// Hands the application the request at `send_buf` (`sbuf_len` bytes) and lets
// it answer into `rcv_buf` (`rbuf_len` bytes). Both areas lie inside the
// shared buffer. 0 once the application has answered.
int QSEECom_send_cmd(struct QSEECom_handle* handle, void* send_buf, uint32_t sbuf_len,
                     void* rcv_buf, uint32_t rbuf_len);

// Ends the connection held in *handle, wipes and frees its shared buffer and
// sets *handle to null. 0 on success.
int QSEECom_shutdown_app(struct QSEECom_handle** handle);

#ifdef __cplusplus
}
#endif
