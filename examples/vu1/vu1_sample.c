/* A small game-like R5900 program that uploads two VU1 microprograms: a vertex transform loop
   at micro offset 0x0000 and a short RSQRT program at 0x0100. Each pair is lower word, upper word.
   valmoor rebuilds their recordings from this ELF with vu1_sample.vumanifest. */

__attribute__((aligned(16))) const unsigned int vu1_transform[] = {
    0x10010000, 0x000002FF, /* IADDIU vi1, vi0, 0       NOP */
    0x10020004, 0x000002FF, /* IADDIU vi2, vi0, 4       NOP */
    0x01E40800, 0x000002FF, /* LQ vf4, 0(vi1)           NOP */
    0x8000033C, 0x01E451BC, /* NOP                      MULAx ACC, vf10, vf4x */
    0x8000033C, 0x01E458BD, /* NOP                      MADDAy ACC, vf11, vf4y */
    0x8000033C, 0x01E460BE, /* NOP                      MADDAz ACC, vf12, vf4z */
    0x8000033C, 0x01E4694B, /* NOP                      MADDw vf5, vf13, vf4w */
    0x81E503BC, 0x000002FF, /* DIV Q, vf0w, vf5w        NOP */
    0x800003BF, 0x000002FF, /* WAITQ                    NOP */
    0x8000033C, 0x01C0299C, /* NOP                      MULq vf6xyz, vf5, Q */
    0x03E13000, 0x000002FF, /* SQ vf6, 0(vi1)           NOP */
    0x10010801, 0x000002FF, /* IADDIU vi1, vi1, 1       NOP */
    0x12021001, 0x000002FF, /* ISUBIU vi2, vi2, 1       NOP */
    0x520017F4, 0x000002FF, /* IBNE vi2, vi0, 0x0010    NOP */
    0x8000033C, 0x000002FF, /* NOP                      NOP (delay slot) */
    0x80000EFC, 0x000002FF, /* XGKICK vi1               NOP */
    0x8000033C, 0x400002FF, /* NOP                      NOP, end */
    0x8000033C, 0x000002FF, /* NOP                      NOP (delay slot) */
};

__attribute__((aligned(16))) const unsigned int vu1_constants[] = {0x3F800000, 0x40000000, 0x40400000, 0x40800000};

__attribute__((aligned(16))) const unsigned int vu1_normalise[] = {
    0x8000033C, 0x01E31068, /* NOP                      ADD vf1, vf2, vf3 */
    0x80810BBE, 0x000002FF, /* RSQRT Q, vf1x, vf1y      NOP */
    0x8000033C, 0x000002FF, /* NOP                      NOP */
    0x8000033C, 0x01E041DC, /* NOP                      MULq vf7, vf8, Q */
    0x8000033C, 0x400002FF, /* NOP                      NOP, end */
    0x8000033C, 0x000002FF, /* NOP                      NOP (delay slot) */
};

struct vif_upload {
    const unsigned int *source;
    unsigned int micro_offset;
    unsigned int pairs;
};

volatile struct vif_upload vu1_uploads[2];

void _start(void)
{
    vu1_uploads[0].source = vu1_transform;
    vu1_uploads[0].micro_offset = 0x0000;
    vu1_uploads[0].pairs = sizeof vu1_transform / 8;
    vu1_uploads[1].source = vu1_normalise;
    vu1_uploads[1].micro_offset = 0x0100;
    vu1_uploads[1].pairs = sizeof vu1_normalise / 8;
    for (;;) {
    }
}
