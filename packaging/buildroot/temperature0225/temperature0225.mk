# SPDX-License-Identifier: MIT
################################################################################
#
# temperature0225
#
################################################################################

# Built from the source tree this external tree lives in:
#   make BR2_EXTERNAL=<tree>/packaging/buildroot menuconfig
# For a release tarball instead, set _SITE to its directory URL, drop
# _SITE_METHOD and _COMMIT below, and add the tarball's hash to
# temperature0225.hash.
TEMPERATURE0225_VERSION = 1.0.0
TEMPERATURE0225_SITE = $(BR2_EXTERNAL_TEMPERATURE0225_PATH)/../..
TEMPERATURE0225_SITE_METHOD = local
TEMPERATURE0225_LICENSE = MIT
TEMPERATURE0225_LICENSE_FILES = LICENSE

# The local method copies the tree without its .git: the commit for the
# library's identification string is taken here.
TEMPERATURE0225_COMMIT = $(shell git -C $(TEMPERATURE0225_SITE) rev-parse HEAD 2>/dev/null)
TEMPERATURE0225_CONF_OPTS = -DT0225_COMMIT=$(TEMPERATURE0225_COMMIT)

$(eval $(cmake-package))
