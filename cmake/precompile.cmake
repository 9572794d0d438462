# hv_precompile(<target> [TEST]): precompiled headers for a target (off while
# HV_PCH is OFF).
option(HV_PCH "Precompile the common standard library headers" OFF)
function(hv_precompile target)
endfunction()
