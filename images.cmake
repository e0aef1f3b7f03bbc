# The boot images of this build.
