// Everything a suite needs to make real fixtures; include this one header.
#pragma once

#include "tests/support/block_runs.h"
#include "tests/support/cached_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/command.h"
#include "tests/support/fixture_status.h"
#include "tests/support/images.h"
#include "tests/support/mounts.h"
#include "tests/support/partitions.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vaultd_volume.h"
