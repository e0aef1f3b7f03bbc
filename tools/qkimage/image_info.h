#pragma once
// Post-link step of a boot image: the image information that the boot
// loader reads to find its module payload.

class Elf_image;

// Fills the global `image_info` and the image header's end word of the
// linked boot loader from its link symbols; throws std::runtime_error when
// they are missing or inconsistent.
void fill_image_info(Elf_image &elf);
