/* The processor routines linked alone, laid out as in the boot image: code
 * from 0x1000, link addresses equal to file offsets of the flat binary. */
SECTIONS
{
        . = 0;
        .head : { BYTE(0) }
        . = 0x1000;
        .text : { *(.text.cpuops_on) *(.text.cpuops) }
        /DISCARD/ : { *(.ARM.attributes) }
}
