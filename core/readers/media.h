// The media reader's whole surface: finding ffmpeg and ffprobe, probing a
// file, video frames and sound windows. Each piece has its own header; this
// one gathers them for the readers and the worker.
#pragma once

#include "core/readers/media_frames.h"
#include "core/readers/media_probe.h"
#include "core/readers/media_sound.h"
#include "core/readers/media_tools.h"
