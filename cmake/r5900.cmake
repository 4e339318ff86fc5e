# Builds small R5900 programs with Debian's MIPS cross compiler: freestanding C or assembly,
# no C library, no libgcc, linked at the usual EE load address.
find_program(R5900_CC NAMES mipsel-linux-gnu-gcc-12 mipsel-linux-gnu-gcc REQUIRED)
find_program(R5900_OBJDUMP NAMES mipsel-linux-gnu-objdump REQUIRED)

set(R5900_CFLAGS -march=r5900 -msingle-float -O2 -fno-pic -mno-abicalls -ffreestanding
    -fno-builtin -G0)
set(R5900_LDFLAGS -nostdlib -static -Wl,-e,_start -Wl,--build-id=none
    -Wl,-Ttext-segment=0x100000)

# r5900_elf(<output path> <source>... [FLAGS <extra compiler flags>...])
function(r5900_elf output)
  cmake_parse_arguments(arg "" "" "FLAGS" ${ARGN})
  set(sources)
  foreach(src ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${R5900_CC} ${R5900_CFLAGS} ${arg_FLAGS} ${R5900_LDFLAGS} -o ${output} ${sources}
    DEPENDS ${sources}
    COMMENT "R5900 cross build ${output}"
    VERBATIM)
endfunction()
