# Entry of a .COM program: DOS loads the image at offset 100h of one
# segment with CS = DS = ES = SS and jumps to its first byte.
#
# Everything up to the processor check runs on an 8086: the C++ code that
# follows is compiled for the 80386.

        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld

        # An 8086/8088 holds FLAGS bits 12-15 set; an 80286 in real mode
        # holds them clear. Only a 386 or later lets bits 12-14 be set.
        pushf                           # as DOS handed them over
        pushf
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lneeds_386
        pushf
        popw    %ax
        orw     $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        popf                            # DOS's flags again
        testw   $0x7000, %ax
        jz      .Lneeds_386

        # A 386: the C++ code addresses through 32-bit registers, so their
        # upper halves must be zero.
        movzwl  %sp, %esp
        xorl    %ebp, %ebp

        # DOS hands over memory as it was: static storage starts at zero.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        # Static constructors, should the program code ever have any.
        movw    $__init_array_start, %si
.Lnext_constructor:
        cmpw    $__init_array_end, %si
        jae     .Lconstructors_done
        pushw   %si
        calll   *(%si)
        popw    %si
        addw    $4, %si
        jmp     .Lnext_constructor
.Lconstructors_done:

        # C++ functions return with a 32-bit return address.
        calll   DosMain
        movw    $0x4C00, %ax
        int     $0x21

.Lneeds_386:
        movw    $.Lmessage, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

.Lmessage:
        .ascii  "This build needs an 80386 or later processor.\r\n$"
        .section .note.GNU-stack, "", @progbits
