// Everything of the players' small helpers in one include.
#pragma once

#include "base/base64.h"
#include "helpers/json_util.h"
#include "helpers/md5.h"
#include "helpers/path_util.h"
#include "helpers/text_util.h"
