/* The README's camera host, as an integrator copies it: its snippet (taken
 * from README.md by the test) is the body of runHost, built as C99 against
 * the installed tree alone. Around it, what the snippet leaves to the host:
 * the frames, a module record and the focus. */
#define _POSIX_C_SOURCE 200809L

#include "dualcam_preview_bokeh_api.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

enum { width = 320, height = 240, stride = 320, scanlines = 240, frameBytes = stride * scanlines * 3 / 2 };

static unsigned char mainPixels[frameBytes], auxPixels[frameBytes], outPixels[frameBytes];
static rtbFrame_t mainFrame, auxFrame, outFrame;
static int framesLeft = 20;

/* A textured scene, the auxiliary view four rows higher up, at the camera's
 * rate. */
static int nextPreviewFrames(rtbFrame_t* main, rtbFrame_t* aux)
{
    const struct timespec frameInterval = {0, 33 * 1000 * 1000};
    unsigned state = 1;
    for (int i = 0; i < stride * height; i++) {
        state = state * 1103515245u + 12345u;
        mainPixels[i] = (unsigned char)(state >> 24);
    }
    memset(mainPixels + stride * scanlines, 128, stride * height / 2);
    memcpy(auxPixels, mainPixels + 4 * stride, stride * (height - 4));
    memset(auxPixels + stride * scanlines, 128, stride * height / 2);
    main->data = mainPixels;
    aux->data = auxPixels;
    nanosleep(&frameInterval, NULL);
    return framesLeft-- > 0;
}

static void putFloat(unsigned char* at, float value) { memcpy(at, &value, sizeof value); }
static void putShort(unsigned char* at, short value) { memcpy(at, &value, sizeof value); }

static int runHost(unsigned char* record, int32_t recordSize)
{
    const int x = width / 3, y = height / 3, w = width / 3, h = height / 3;
#include "readme_host_snippet.h"
    return 0;
}

int main(void)
{
    /* Two cameras of focal length 320 centred on the frame, the auxiliary one
     * 10 units below the main one. */
    unsigned char record[240] = {0};
    putFloat(record + 12, 320.0f);
    putShort(record + 16, width / 2);
    putShort(record + 18, height / 2);
    putFloat(record + 40, 320.0f);
    putShort(record + 44, width / 2);
    putShort(record + 46, height / 2);
    putFloat(record + 176, -10.0f);
    outFrame.data = outPixels;

    if (runHost(record, sizeof record) != 0) {
        fprintf(stderr, "readme_host: the host's start-up was refused\n");
        return 1;
    }
    int written = 0;
    for (int i = 0; i < stride * height; i++)
        written += outPixels[i] != 0;
    if (written < stride * height / 2) {
        fprintf(stderr, "readme_host: the output frame was not written\n");
        return 1;
    }
    printf("readme_host: ran\n");
    return 0;
}
