// Command bodies of model_download and speed_check: each starts its worker
// job unless one of its kind runs (the busy test and the start happen in one
// hold of the slot's lock, so two calls start one job). model_download with
// both model files present sends the "model" event {"event":"finished"},
// starts no download, and starts the index run that waited for the model,
// if one did. Failures: the texts of start_job.
#pragma once

#include "app/core/app.h"
#include "base/error.h"

namespace quenzo {

Status model_download_command(App& app);
Status speed_check_command(App& app);

}  // namespace quenzo
