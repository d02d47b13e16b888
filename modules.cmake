# The modules: the one place where a module is added.
#
# A row names the module's library, its module file and its descriptor function
# (`const machine::ModuleDescriptor* <descriptor>()`, the identity the file carries and the load
# routine that identity leads to). For every row of FARSCOPE_MODULES the build writes the module
# file beside the program (<build>/modules), links the library into `farscope` and registers the
# descriptor there. The rows of FARSCOPE_TEST_MODULES are the tests' own modules. The tests find
# every module file, theirs and the program's, in <build>/tests/modules.
#
#   library         module file     descriptor
set(FARSCOPE_MODULES
  sesscore          SESSCORE.DDL    SesscoreModule
  wsdrv             WSDRV.DDL       WsdrvModule
  shrinkc           SHRINKC.DLL     ShrinkcModule
  cipher            CIPHER.DDL      CipherModule
  trcom             TRCOM.DDL       TrcomModule
  trbios14          TRBIOS14.DDL    TrBios14Module
  trdigi14          TRDIGI14.DDL    TrDigi14Module
  treqnx14          TREQNX14.DDL    TrEqnx14Module
  framer            FRAMER.DDL      FramerModule
  acklink           ACKLINK.DDL     AcklinkModule
  trlanwp           TRLANWP.DDL     TrLanWpModule
  trmstcp           TRMSTCP.DDL     TrMsTcpModule
  trftp             TRFTP.DDL       TrFtpModule
  trvsl             TRVSL.DDL       TrVslModule
  trspx             TRSPX.DDL       TrSpxModule
  reslanwp          RESLANWP.DDL    ResLanWpModule
  resmstcp          RESMSTCP.DDL    ResMsTcpModule
  resftp            RESFTP.DDL      ResFtpModule
  resipx            RESIPX.DDL      ResIpxModule
  enulanwp          ENULANWP.DDL    EnuLanWpModule
  enumstcp          ENUMSTCP.DDL    EnuMsTcpModule
  enuftp            ENUFTP.DDL      EnuFtpModule
  trnbios           TRNBIOS.DDL     TrNbiosModule
  nbbrowser         RESNBIOS.DDL    ResNbiosModule
  nbbrowser         ENUNBIOS.DDL    EnuNbiosModule
  enuipx            ENUIPX.DDL      EnuIpxModule
  pktcomp           PKTCOMP.DDL     PktCompModule
  msgtext           MSGTEXT.DDL     MsgTextModule
  connmgr           CONNMGR.DDL     ConnMgrModule
  docview           DOCVIEW.DDL     DocViewModule
  setupdlg          SETUPDLG.DDL    SetupDlgModule
  dispvesa          DISPVESA.DDL    DispVesaModule
  dispvga           DISPVGA.DDL     DispVgaModule
)
set(FARSCOPE_TEST_MODULES
  testmodules       TESTA.DDL       TestModuleA
  testmodules       TESTB.DDL       TestModuleB
  testmodules       LIAR.DDL        TestModuleLiar
  testmodules       REFUSING.DDL    TestModuleRefusing
  testmodules       STACKER.DDL     TestModuleStacker
  testresolver      TESTRES.DDL     TestResolverModule
  looptd            LOOPTD.DDL      LoopTdModule
  chansink          CHANSINK.DDL    ChanSinkModule
)

farscope_modules()
