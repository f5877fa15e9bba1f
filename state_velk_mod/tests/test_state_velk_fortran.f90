! The Fortran module state_velk_mod: its object interface gives the module interface's bits,
! returns a status for every refusal and goes on, keeps NaN, and its readers report the state;
! its SI functions give the check values over fields of any rank.
program test_state_velk_fortran
  use, intrinsic :: iso_c_binding, only: c_double, c_float
  use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_quiet_nan, ieee_is_nan
  use, intrinsic :: iso_fortran_env, only: error_unit
  use state_velk_mod
  implicit none

  real(c_float), parameter :: zt(3) = [0.0, 50000.0, 250000.0]  ! level depths [cm]
  character(len=4), parameter :: choices(3) = ['jmcd', 'mwjf', 'line']
  real(c_float) :: temp(3, 2), salt(3, 2), nan4
  logical :: ocean(3, 2)
  real(c_double) :: rho(3, 2), full(3, 2), dt(3, 2), ds(3, 2)
  real(c_double) :: mrho(3, 2), mfull(3, 2), mdt(3, 2), mds(3, 2)
  real(c_double) :: p, tmin, tmax, smin, smax, coef(state_velk_mwjf_coefficients)
  real(c_double) :: mcoef(state_velk_mwjf_coefficients)
  real(c_double) :: bad(2, 3)
  type(state_velk_eos) :: eos, missing
  integer :: failures, c, kk, status, itype, levels, mitype, mlevels
  real(c_double) :: expected
  real(c_double) :: sp(3, 2), pt(3, 2), field(3, 2), one(1), up(1), down(1), lim(4)

  failures = 0
  temp = reshape([1.0e30, 4.0, 12.5, 0.5, 28.0, -1.0], [3, 2])
  salt = reshape([1.0e30, 0.034, 0.0355, 0.02, 0.0362, 0.0349], [3, 2])
  ocean = reshape([.false., .true., .true., .true., .true., .true.], [3, 2])

  ! The object gives the module's bits, for every formulation and level.
  do c = 1, size(choices)
    call check('create '//choices(c), state_velk_create(choices(c), zt, eos) == state_velk_ok)
    call init_state(choices(c), zt)
    do kk = 1, size(zt)
      rho = -7.0_c_double
      mrho = -7.0_c_double
      status = state_velk_density(eos, kk, temp, salt, rhoout=rho, mask=ocean, &
                                  fillvalue=-9.0_c_float, rhofull=full, drhodt=dt, drhods=ds)
      call check('density '//choices(c), status == state_velk_ok)
      call state_velk(1, kk, temp, salt, rhoout=mrho, mask=ocean, fillvalue=-9.0_c_float, &
                      rhofull=mfull, drhodt=mdt, drhods=mds)
      call check('same bits '//choices(c), all(rho == mrho) .and. all(full == mfull) .and. &
                 all(dt == mdt) .and. all(ds == mds))
      if (choices(c) == 'mwjf') then
        call module_mwjf_coefficients(mcoef)
        status = state_velk_eos_mwjf_coefficients(eos, kk, coef)
        call check('mwjf coefficients', status == state_velk_ok .and. all(coef == mcoef))
      end if
      expected = pressure(real(zt(kk), c_double) * 0.01_c_double)
      status = state_velk_eos_pressz(eos, kk, p)
      call check('pressz', status == state_velk_ok .and. p == expected)
      status = module_pressz(kk, p)
      call check('module pressz', status == state_velk_ok .and. p == expected)
    end do
    status = state_velk_eos_itype(eos, itype)
    mitype = state_itype()
    call check('itype', status == state_velk_ok .and. itype == mitype)
    status = state_velk_eos_levels(eos, levels)
    mlevels = module_levels()
    call check('levels', status == state_velk_ok .and. levels == 3 .and. mlevels == 3)
    status = state_velk_eos_limits(eos, tmin, tmax, smin, smax)
    call check('limits', status == state_velk_ok .and. tmin == -2.0_c_double .and. &
               smin == 0.0_c_double)
    call module_limits(p, tmax, smin, smax)
    call check('module limits', p == tmin)
    call state_velk_destroy(eos)
  end do

  ! Refusals return a status with a message, and the program goes on.
  call check('unknown choice', state_velk_create('JMCD', zt, eos) == state_velk_echoice)
  call check('message', index(state_velk_strerror(state_velk_echoice), '"jmcd"') > 0)
  call check('create mwjf', state_velk_create('mwjf', zt, eos) == state_velk_ok)
  rho = -7.0_c_double
  call check('kk outside', state_velk_density(eos, 4, temp, salt, rhoout=rho) == state_velk_elevel)
  call check('kk 0', state_velk_density(eos, 0, temp, salt, rhoout=rho) == state_velk_elevel)
  call check('shape', state_velk_density(eos, 1, temp, salt, rhoout=bad) == state_velk_eshape)
  call check('mask shape', state_velk_density(eos, 1, temp, salt, rhoout=rho, &
             mask=reshape([.true., .true.], [1, 2])) == state_velk_eshape)
  call check('no object', state_velk_density(missing, 1, temp, salt, rhoout=rho) == state_velk_enull)
  call check('nothing stored', all(rho == -7.0_c_double))
  call check('pressz outside', state_velk_eos_pressz(eos, 9, p) == state_velk_elevel)
  call check('module pressz outside', module_pressz(0, p) == state_velk_elevel)
  call check('every message says what to do', index(state_velk_strerror(state_velk_elevel), ';') > 0)

  ! NaN in, NaN out at ocean points; fill at land points.
  nan4 = ieee_value(nan4, ieee_quiet_nan)
  temp(2, 1) = nan4
  salt(3, 2) = nan4
  status = state_velk_density(eos, 2, temp, salt, rhoout=rho, mask=ocean, &
                              fillvalue=-9.0_c_float, drhodt=dt, drhods=ds)
  call check('nan density', status == state_velk_ok)
  call check('nan out', ieee_is_nan(rho(2, 1)) .and. ieee_is_nan(dt(2, 1)) .and. &
             ieee_is_nan(ds(2, 1)) .and. ieee_is_nan(rho(3, 2)) .and. ieee_is_nan(ds(3, 2)))
  call check('finite neighbours', .not. ieee_is_nan(rho(3, 1)) .and. rho(1, 1) == -9.0_c_double)
  call state_velk_destroy(eos)

  ! SI functions: practical salinity, degC, dbar, kg m-3.
  status = state_velk_si_rho(state_type_mwjf, 1, [35.0_c_double], [25.0_c_double], &
                             [2000.0_c_double], one)
  call check('si mwjf rho', status == state_velk_ok .and. abs(one(1) - 1031.65423_c_double) < 5e-6)
  status = state_velk_si_alpha(state_type_mwjf, 1, [35.0_c_double], [25.0_c_double], &
                               [2000.0_c_double], one)
  call check('si mwjf alpha', abs(one(1) - 0.000329283785_c_double / 1.03165423_c_double) < 2e-12)
  status = state_velk_si_beta(state_type_jmcd, 1, [35.0_c_double], [25.0_c_double], &
                              [2000.0_c_double], one)
  call check('si jmcd beta', abs(one(1) - 0.74442086_c_double / 1031.65213_c_double) < 1e-11)
  ! drho_dp against a centred difference of rho in pressure
  status = state_velk_si_rho(state_type_jmcd, 1, [35.0_c_double], [5.0_c_double], &
                             [3001.0_c_double], up)
  status = state_velk_si_rho(state_type_jmcd, 1, [35.0_c_double], [5.0_c_double], &
                             [2999.0_c_double], down)
  status = state_velk_si_drho_dp(state_type_jmcd, 1, [35.0_c_double], [5.0_c_double], &
                                 [3000.0_c_double], one)
  call check('si drho_dp', abs(one(1) - (up(1) - down(1)) / 2.0_c_double) < 1e-9)

  ! A two-dimensional field with one pressure for every point gives each point's own value.
  sp = reshape([30.0, 32.0, 34.0, 35.0, 36.0, 38.0], [3, 2])
  pt = reshape([-1.0, 2.0, 8.0, 15.0, 22.0, 29.0], [3, 2])
  status = state_velk_si_rho(state_type_mwjf, size(field), sp, pt, [1500.0_c_double], field, &
                             p_stride=0)
  call check('si field', status == state_velk_ok)
  status = state_velk_si_rho(state_type_mwjf, 1, sp(2, 2), pt(2, 2), [1500.0_c_double], one)
  call check('si field point', field(2, 2) == one(1))

  ! Out of range: clipped by default, NaN or refused on request.
  sp(3, 2) = 45.0_c_double
  status = state_velk_si_rho(state_type_jmcd, size(field), sp, pt, [0.0_c_double], field, &
                             range=state_velk_range_nan, p_stride=0)
  call check('si nan', status == state_velk_ok .and. ieee_is_nan(field(3, 2)) .and. &
             .not. ieee_is_nan(field(2, 2)))
  field = -7.0_c_double
  status = state_velk_si_rho(state_type_jmcd, size(field), sp, pt, [0.0_c_double], field, &
                             range=state_velk_range_refuse, p_stride=0)
  call check('si refuse', status == state_velk_erange .and. all(field == -7.0_c_double))
  call check('si refuse message', index(state_velk_strerror(status), 'limits') > 0)
  call check('si unknown formulation', state_velk_si_rho(3, 1, sp, pt, [0.0_c_double], &
             field) == state_velk_echoice)
  call check('si negative n', state_velk_si_rho(state_type_mwjf, -1, sp, pt, &
             [0.0_c_double], field) == state_velk_esize)
  status = state_velk_si_pressure(1, [1000.0_c_double], one)
  call check('si pressure', one(1) == 10.0_c_double * pressure(1000.0_c_double))
  status = state_velk_si_limits(state_type_jmcd, lim(1), lim(2), lim(3), lim(4))
  call check('si limits', status == state_velk_ok .and. all(lim == [-2.0_c_double, &
             40.0_c_double, 0.0_c_double, 42.0_c_double]))

  if (failures > 0) then
    write (error_unit, '(i0,a)') failures, ' check(s) failed'
    error stop 1
  end if
  print '(a)', 'test_state_velk_fortran: all checks passed'

contains

  subroutine check(what, ok)
    character(len=*), intent(in) :: what
    logical, intent(in) :: ok
    if (.not. ok) then
      failures = failures + 1
      write (error_unit, '(a)') 'FAILED: '//what
    end if
  end subroutine check

end program test_state_velk_fortran
