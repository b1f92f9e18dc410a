/* A floating-point instruction, which the boot path must never contain. */
        .arm
        .fpu vfpv3
        .section .text.bad_vfp, "ax", %progbits
        .global bad_vfp
bad_vfp:
        vadd.f32 s0, s1, s2
        bx      lr
