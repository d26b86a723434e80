// The media reader's whole surface: finding ffmpeg and ffprobe, probing a
// file, video frames and sound windows. Each piece has its own header; this
// one gathers them for the readers and the worker.
#pragma once

#include "core/readers/media/frames.h"
#include "core/readers/media/probe.h"
#include "core/readers/media/sound.h"
#include "core/readers/media/tools.h"
