// A program whose report is right, but whose frame function has a C++ name
// of 400 bytes that demangles to more than a terabyte: each argument's type
// names the one before it twice. What is shown of it must stay small.
#include <cstdint>
#include <cstdlib>

#include "report_line.h"

int static_data = 43;
void *blocks[2];

// Its name as a linker sees it (its code is what the TEXT line shows): f(A<A, A>, A<A<A, A>, A<A, A> >, ...).
[[gnu::noinline]] void frame(int depth) __asm__(
    "_Z5frame1AIS_S_ES_IS0_S0_ES_IS1_S1_ES_IS2_S2_ES_IS3_S3_ES_IS4_S4_ES_IS5_S5_ES_IS"
    "6_S6_ES_IS7_S7_ES_IS8_S8_ES_IS9_S9_ES_ISA_SA_ES_ISB_SB_ES_ISC_SC_ES_ISD_SD_ES_IS"
    "E_SE_ES_ISF_SF_ES_ISG_SG_ES_ISH_SH_ES_ISI_SI_ES_ISJ_SJ_ES_ISK_SK_ES_ISL_SL_ES_IS"
    "M_SM_ES_ISN_SN_ES_ISO_SO_ES_ISP_SP_ES_ISQ_SQ_ES_ISR_SR_ES_ISS_SS_ES_IST_ST_ES_IS"
    "U_SU_ES_ISV_SV_ES_ISW_SW_ES_ISX_SX_ES_ISY_SY_ES_ISZ_SZ_ES_IS10_S10_ES_IS11_S11_E");

void
frame(int depth)
{
	std::int32_t local;

	write_report_line("STACK: 0x", &local);
	if (depth >= 1)
		frame(depth - 1);
}

int
main()
{
	write_report_line("TEXT: 0x", code_address(reinterpret_cast<void *>(&frame)));
	write_report_line("STATIC DATA: 0x", &static_data);
	for (void *&block : blocks)
		write_report_line("HEAP: 0x", block = std::malloc(sizeof(std::int32_t)));
	frame(1);
	return 42;
}
